// The page frame: header, headings, table of contents, links and the whole conversion.
#include "converter.h"
#include "roffweb.h"

#include <cstring>

namespace roffweb {

namespace {

struct SectionName {
    const char* section;
    const char* name;
};

constexpr SectionName kSectionNames[] = {
    {"1", "User Commands "},
    {"1V", "User Commands "},
    {"1C", "User Commands"},
    {"1G", "User Commands"},
    {"1S", "User Commands"},
    {"2", "System Calls"},
    {"2V", "System Calls"},
    {"3", "C Library Functions"},
    {"3V", "C Library Functions"},
    {"3C", "Compatibility Functions"},
    {"3F", "Fortran Library Routines"},
    {"3K", "Kernel VM Library Functions"},
    {"3L", "Lightweight Processes Library"},
    {"3M", "Mathematical Library"},
    {"3N", "Network Functions"},
    {"3R", "RPC Services Library"},
    {"3S", "Standard I/O Functions"},
    {"3X", "Miscellaneous Library Functions"},
    {"4", "Devices and Network Interfaces"},
    {"4I", "Devices and Network Interfaces"},
    {"4M", "Devices and Network Interfaces"},
    {"4N", "Devices and Network Interfaces"},
    {"4S", "Devices and Network Interfaces"},
    {"4V", "Devices and Network Interfaces"},
    {"4F", "Protocol Families"},
    {"4P", "Protocols"},
    {"5", "File Formats"},
    {"5V", "File Formats"},
    {"6", "Games and Demos"},
    {"7", "Environments, Tables, and Troff Macros"},
    {"7V", "Environments, Tables, and Troff Macros"},
    {"8", "Maintenance Commands"},
    {"8C", "Maintenance Commands"},
    {"8S", "Maintenance Commands"},
    {"8V", "Maintenance Commands"},
    {"L", "Local Commands"},
};

// The match is exact and case-sensitive, and a section outside the table gets the general title.
// page_header passes the section already escaped, which changes none of the keys here.
const char* section_name(std::string_view section) {
    for (const SectionName& s : kSectionNames)
        if (section == s.section) return s.name;
    return "Misc. Reference Manual Pages";
}

constexpr const char* kBadManpage =
    "<HTML><HEAD><TITLE>Bad manpage.</TITLE>\n</HEAD><BODY BGCOLOR=\"#FFFFFF\">\n<H1>Bad "
    "manpage.</H1>\nSorry, unable to convert the manpage.\n</BODY></HTML>\n";

constexpr const char* kInvalidManpage =
    "<HTML><HEAD><TITLE>Invalid Manpage</TITLE></HEAD>\n<BODY BGCOLOR=\"#FFFFFF\"><H1>Invalid "
    "Manpage</H1>\nYou tried to retrieve an incorrect manpage.\nThe page does not contain a "
    "manpage header and will\nnot produce any output.\nIf the page is a formatted manpage, you "
    "might want to use\na different roffweb (or plainweb) converter.\n";

bool is_mail_local(char c) {
    // The test of c comes first because strchr also finds the terminating NUL, which would make a
    // NUL count as an address character.
    return is_alnum(c) || (c && std::strchr("%+-._", c));
}
bool is_host_char(char c) {
    return is_alnum(c) || (c && std::strchr("+-._", c));
}

// Closes what the text left open, fonts first, so that an italic or bold left open inside a list
// closes inside it; a page's no-fill display ends too.
void close_open_markup(Converter& cv) {
    cv.emit_font('R');
    cv.emit_size('0');
    cv.close_lists();
    if (!cv.fillout) {
        cv.fillout = true;
        cv.emit("</PRE>");
    }
}

} // namespace

// Needs at least a name and a section. With fewer it returns before output_possible is set, so a
// later header request can still supply the header, and a page that gets none ends with the
// invalid-page message from finish_page.
char* Converter::page_header(char* args, bool is_dt) {
    Args a = split_arguments(args);
    if (a.starts.size() < 2) return a.end;
    output_possible = true;
    if (is_dt) mdoc = true;
    // The arguments are shown as written, so they are escaped here; control bytes (the quotes
    // turned into byte 7) are dropped, which also lets a quoted section find its name.
    const std::string title = html_escaped(arg_view(a.starts[0]));
    const std::string section = html_escaped(arg_view(a.starts[1]));
    std::string h = "<HTML><HEAD><TITLE>Manpage of " + title +
                    "</TITLE>\n</HEAD><BODY BGCOLOR=\"#FFFFFF\">\nName: <B>" + title +
                    "</B><BR>\nSection: ";
    // A fifth argument replaces the title from the table: "LS 1" shows "User Commands", while a
    // header with five arguments shows the fifth one in its place.
    if (a.starts.size() < 5)
        h += section_name(section);
    else
        h += html_escaped(arg_view(a.starts[4]));
    h += " (" + section + ")\n<HR>\n";
    if (mdoc) h += "<BR>BSD mandoc<BR>";
    emit(h);
    curpos = 0;
    return a.end;
}

// Each pass ends one list: it first clears the kind at the current depth and, once that is clear,
// goes up a level. A level with an open definition list therefore gives two end tags, one for the
// list and one for the indent around it. With a list at depth 1 and another at depth 0, three
// passes run.
void Converter::close_lists() {
    while (list_depth > 0 || list_kind[0] != ListNone) {
        emit("</DL>\n");
        if (kind_here() != ListNone)
            kind_here() = ListNone;
        else
            --list_depth;
    }
}

// Scans the text twice, first into the entry for the table of contents and then into the page. The
// label is advanced once, before both, so the link in the table and the anchor in the page agree.
// Open fonts, sizes, lists and displays are closed first so that none of them spans the heading.
char* Converter::heading(char* text, int level) {
    close_open_markup(*this);
    if (*text == '\n') ++text;
    replace_quotes(text);
    auto scan_heading = [&](std::string* target) {
        return mdoc ? scan_macro_line(text, true, target) : scan(text, true, target);
    };

    advance_label(heading_label, 2);
    // Only a change of level touches the nested list: going from 0 to 1 opens it and going back to
    // 0 closes it. If the last heading is at level 1, finish_page writes the missing end tag.
    if (level != toc_level) {
        toc += toc_level == 1 ? "</OL>\n" : "<OL>\n";
        toc_level = level;
    }
    std::string entry;
    scan_heading(&entry);
    // Starts at 1 so that the first character keeps its case: "DESCRIPTION" becomes "Description"
    // in the table of contents.
    for (size_t i = 1; i < entry.size(); ++i)
        entry[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(entry[i])));
    toc += "<LI><A HREF=\"" + docname + "#" + heading_label + "\">" + entry + "</A>\n";

    emit("<A NAME=\"" + heading_label +
         (level == 0 ? "\">&nbsp;</A>\n<H2>" : "\">&nbsp;</A>\n<H3>"));
    // Set before the page scan so that it already holds for whatever follows the heading. The Nm
    // request reads it to decide whether to record the name.
    in_synopsis = std::strncmp(text, "SYNOPSIS", 8) == 0;
    char* r = scan_heading(nullptr);
    emit(level == 0 ? "</H2>\n" : "</H3>\n");
    curpos = 0;
    return r;
}

// Adds links in one pass from left to right. pos holds the next place of each needle and cur the
// end of what has been copied, so out has everything before cur. The leftmost needle is handled
// first, and it either becomes a link or is copied as plain text. A needle that is no longer found
// stays at npos and is not searched for again.
void Converter::link_pass(std::string_view line) {
    enum Kind { Url, Mail, Www, Ftp, Man, Include, KindCount };
    static constexpr std::string_view kNeedle[KindCount] = {"://",  "@", "www.",
                                                            "ftp.", "(", ".h&gt;"};
    // The lowest position at which each needle is of use. Four of them need something in front,
    // and the Man case reads line[p - 1], which a match at 0 would put before the start of the
    // line.
    static constexpr size_t kFrom[KindCount] = {1, 1, 0, 0, 1, 1};
    const size_t n = line.size();
    size_t pos[KindCount];
    size_t cur = 0;
    auto search = [&](int k, size_t from) {
        pos[k] = line.find(kNeedle[k], std::max(from, kFrom[k]));
    };
    for (int k = 0; k < KindCount; ++k)
        search(k, 0);
    // Copies plain text up to `to`. When cur is already past that point nothing is copied and cur
    // stays, so no text goes out twice.
    auto write = [&](size_t to) {
        if (to > cur) out.append(line.substr(cur, to - cur));
        cur = std::max(cur, to);
    };
    auto at = [&](size_t i) -> char { return i < n ? line[i] : '\0'; };
    // The text from s to e becomes a link to itself, after `scheme` when one is given.
    auto link = [&](size_t s, size_t e, std::string_view scheme) {
        write(s);
        const std::string_view text = line.substr(s, e - s);
        out += "<A HREF=\"";
        out += scheme;
        out += text;
        out += "\">";
        out += text;
        out += "</A>";
        cur = e;
    };

    while (true) {
        int k = -1;
        for (int i = 0; i < KindCount; ++i)
            if (pos[i] != std::string_view::npos && (k < 0 || pos[i] < pos[k])) k = i;
        if (k < 0) break;
        const size_t p = pos[k];
        switch (k) {
        case Url: {
            size_t s = p;
            // The walk back stops at cur, so a link cannot take in text that has already been
            // written.
            while (s > cur && is_lower(line[s - 1]))
                --s;
            size_t e = p + 3;
            // The line is already escaped, so an address in angle brackets is followed by "&gt;";
            // stopping at '&' keeps that out of the link.
            while (e < n && !is_space(line[e]) && !std::strchr("\"<>&", line[e]))
                ++e;
            if (p - s >= 3 && p - s <= 6 && e > p + 3) {
                link(s, e, "");
            } else {
                write(p + 1);
            }
            break;
        }
        case Mail: {
            size_t s = p;
            while (s > cur && is_mail_local(line[s - 1]))
                --s;
            size_t e = p + 1;
            while (e < n && is_host_char(line[e]))
                ++e;
            if (e > p + 1 && line[e - 1] == '.') --e;
            if (p - s >= 2 && e - (p + 1) >= 4) {
                link(s, e, "mailto:");
            } else {
                write(p + 1);
            }
            break;
        }
        case Www:
        case Ftp: {
            size_t e = p;
            while (e < n && is_host_char(line[e]))
                ++e;
            if (e > p && line[e - 1] == '.') --e;
            if (e - p >= 5) {
                link(p, e, k == Www ? "http://" : "ftp://");
            } else {
                write(p + 3);
            }
            break;
        }
        case Man: {
            // At most four characters may stand between the parentheses, and the one before them
            // must end a word or a tag. This keeps ordinary remarks in parentheses from becoming
            // links.
            const size_t close = line.find(')', p + 1);
            const char before = line[p - 1];
            const char s1 = at(p + 1), s2 = at(p + 2), s3 = at(p + 3);
            bool section = false;
            if (close != std::string_view::npos && close - p <= 5 &&
                (is_alnum(before) || before == '>')) {
                if (s1 >= '1' && s1 <= '9')
                    section = s2 == ')' || (is_alpha(s2) && s3 == ')') || s2 == 'X';
                else if (s1 == 'n' || s1 == 'l')
                    section = s2 == ')';
            }
            size_t e = p; // end of the name, before any tags
            if (section) {
                // The name may be inside tags. In "<B>ls</B>(1)" p is 9, e steps back over "</B>"
                // to 5 and s then goes back to 3, so the link wraps just "ls" and the end tag is
                // copied after it. A tag that begins before cur has been written in part, so the
                // reference is left as text.
                while (e > cur && line[e - 1] == '>') {
                    const size_t lt = line.rfind('<', e - 1);
                    if (lt == std::string_view::npos || lt < cur) {
                        section = false;
                        break;
                    }
                    e = lt;
                }
                section = section && e > cur && is_alnum(line[e - 1]);
            }
            if (!section) {
                write(p + 1);
                break;
            }
            size_t s = e;
            while (s > cur && (is_alnum(line[s - 1]) || std::strchr("-._", line[s - 1])))
                --s;
            write(s);
            std::string_view name = line.substr(s, e - s);
            out += "<A HREF=\"man:";
            out += name;
            out += '(';
            out += s1;
            // The section letter goes into the link in lower case when it is the only one: (3X)
            // links to 3x, while (3X11) links to plain 3.
            if (s1 != 'n' && s1 != 'l' && is_alpha(s2) && s3 == ')')
                out += static_cast<char>(std::tolower(static_cast<unsigned char>(s2)));
            out += ")\">";
            out += name;
            out += "</A>";
            cur = e;
            write(p);
            break;
        }
        case Include: {
            // The last semicolon before the name is taken as the end of "&lt;". For
            // "&lt;sys/types.h&gt;" semi is 3 and p is 13, so the name is "sys/types". The ".h"
            // and "&gt;" are written again by hand, and cur moves past the six characters of the
            // needle.
            const size_t semi = line.rfind(';', p);
            if (semi != std::string_view::npos && semi >= cur) {
                write(semi + 1);
                std::string_view name = line.substr(semi + 1, p - semi - 1);
                out += "<A HREF=\"file:/usr/include/";
                // The name may hold markup of our own; a quote in it must not end the attribute.
                for (char ch : name)
                    if (ch == '"')
                        out += "&quot;";
                    else
                        out += ch;
                out += ".h\">";
                out += name;
                out += ".h</A>&gt;";
                cur = p + 6;
            } else {
                write(p + 5);
            }
            break;
        }
        }
        // The needle just handled moves on by at least one character, which guarantees progress.
        // The others are searched again only if their place now lies inside text already written.
        for (int i = 0; i < KindCount; ++i) {
            if (pos[i] == std::string_view::npos) continue;
            if (i == k)
                search(i, std::max(cur, p + 1));
            else if (pos[i] < cur)
                search(i, cur);
        }
    }
    write(n);
}

void Converter::finish_page() {
    close_open_markup(*this);
    emit("\n");
    // Without a header there is no table of contents, even if headings were found; the
    // invalid-page message takes its place.
    if (output_possible) {
        out += "<HR>\n<A NAME=\"index\">&nbsp;</A><H2>Table of Contents</H2>\n<OL>\n";
        out += toc;
        if (toc_level == 1) out += "</OL>\n";
        out += "</OL>\n";
    } else {
        out += kInvalidManpage;
    }
    out += "</BODY>\n</HTML>\n";
}

// Each call has its own Converter, so strings, registers and macros do not carry over from one
// page to the next. Empty input gives a complete error page without starting a scan.
Result convert(std::string_view input, const std::string& docname) {
    Result result;
    if (input.empty()) {
        result.out = kBadManpage;
        return result;
    }
    Converter cv;
    // The name goes into every link of the table of contents, inside an attribute.
    cv.docname = html_escaped(docname);
    // The number is the width in columns, not bytes: "&#174;" is six bytes long but shows as one
    // character.
    cv.strings = {
        {name_key("rq"), 2, "''"}, {name_key("lq"), 2, "``"}, {name_key("R"), 1, "&#174;"}};
    static constexpr struct {
        const char* name;
        int value;
    } kInitialRegisters[] = {{"n", 1},  {"t", 0},  {"o", 1},  {"e", 0}, {".l", 70},
                             {".$", 0}, {".A", 1}, {".T", 0}, {".V", 1}};
    for (const auto& r : kInitialRegisters)
        cv.registers.push_back({name_key(r.name), r.value, 0});
    // A NUL byte would end the page early; it has no meaning in a page, so it goes.
    std::string buffer;
    // Two extra bytes hold a newline on each side. The scan starts after the first one, so the
    // opening line of the page also has a newline before it, and the last line is ended even if
    // the input did not end it.
    buffer.reserve(input.size() + 2);
    buffer += '\n';
    for (char ch : input)
        if (ch) buffer += ch;
    buffer += '\n';
    cv.scan(buffer.data() + 1, false, nullptr);
    // The ab and ex requests set stopped; the page then ends where they stood, with no table of
    // contents or closing tags.
    if (!cv.stopped) cv.finish_page();
    result.out = std::move(cv.out);
    result.err = std::move(cv.err);
    return result;
}

} // namespace roffweb
