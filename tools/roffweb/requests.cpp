// Requests, man and mdoc macros, definitions, conditions and user macros.
#include "converter.h"

#include <cstring>

namespace roffweb {

namespace {

// A constant expression, so that names can stand as case labels in request and be compared with
// what key_at returns.
constexpr int K(const char* two) {
    return name_key(two);
}

struct ManualTitle {
    const char* abbreviation;
    const char* title;
};

constexpr ManualTitle kManualTitles[] = {
    {"GSBG", "Getting Started "},
    {"SUBG", "Customizing SunOS"},
    {"SHBG", "Basic Troubleshooting"},
    {"SVBG", "SunView User's Guide"},
    {"MMBG", "Mail and Messages"},
    {"DMBG", "Doing More with SunOS"},
    {"UNBG", "Using the Network"},
    {"GDBG", "Games, Demos &amp; Other Pursuits"},
    {"CHANGE", "SunOS 4.1 Release Manual"},
    {"INSTALL", "Installing SunOS 4.1"},
    {"ADMIN", "System and Network Administration"},
    {"SECUR", "Security Features Guide"},
    {"PROM", "PROM User's Manual"},
    {"DIAG", "Sun System Diagnostics"},
    {"SUNDIAG", "Sundiag User's Guide"},
    {"MANPAGES", "SunOS Reference Manual"},
    {"REFMAN", "SunOS Reference Manual"},
    {"SSI", "Sun System Introduction"},
    {"SSO", "System Services Overview"},
    {"TEXT", "Editing Text Files"},
    {"DOCS", "Formatting Documents"},
    {"TROFF", "Using <B>nroff</B> and <B>troff</B>"},
    {"INDEX", "Global Index"},
    {"CPG", "C Programmer's Guide"},
    {"CREF", "C Reference Manual"},
    {"ASSY", "Assembly Language Reference"},
    {"PUL", "Programming Utilities and Libraries"},
    {"DEBUG", "Debugging Tools"},
    {"NETP", "Network Programming"},
    {"DRIVER", "Writing Device Drivers"},
    {"STREAMS", "STREAMS Programming"},
    {"SBDK", "SBus Developer's Kit"},
    {"WDDS", "Writing Device Drivers for the SBus"},
    {"FPOINT", "Floating-Point Programmer's Guide"},
    {"SVPG", "SunView 1 Programmer's Guide"},
    {"SVSPG", "SunView 1 System Programmer's Guide"},
    {"PIXRCT", "Pixrect Reference Manual"},
    {"CGI", "SunCGI Reference Manual"},
    {"CORE", "SunCore Reference Manual"},
    {"4ASSY", "Sun-4 Assembly Language Reference"},
    {"SARCH", "<FONT SIZE=-1>SPARC</FONT> Architecture Manual"},
    {"KR", "The C Programming Language"},
};

// The key of a name written at `p`: two characters, or one and a blank.
int key_at(const char* p) {
    const unsigned char c1 = static_cast<unsigned char>(p[0]);
    // The second byte is read only if the first is not NUL, so a name at the very end of the text
    // does not read past it.
    unsigned char c2 = c1 ? static_cast<unsigned char>(p[1]) : 0;
    if (c2 == 0 || c2 == '\n' || c2 == ' ' || c2 == '\t') c2 = ' ';
    return name_key(c1, c2);
}

bool empty_arg(const char* p) {
    return *p == '\n' || *p == 0;
}
// Lets a request without arguments act on the line after it: ".B" alone makes the next input line
// bold.
char* or_next(char* p) {
    return *p == '\n' ? p + 1 : p;
}

// Looks within the current line and no further than limit, so an option on a later line is not
// found.
bool line_has(const char* p, size_t limit, const char* word) {
    size_t len = 0;
    while (len < limit && p[len] && p[len] != '\n')
        ++len;
    return std::string_view(p, len).find(word) != std::string_view::npos;
}

} // namespace

// Handles a line after its control character and returns the place where scanning goes on. Blanks
// may stand before the name, and a line with nothing else is passed over.
char* Converter::dispatch(char* c) {
    while (is_blank(*c))
        ++c;
    if (*c == '\n') return c + 1;
    if (*c == 0) return c;
    if (escapesym && *c == escapesym) {
        if (c[1] == '$') return skip_line(c);
        return interpret_escape(c + 1);
    }
    // The low byte of a key is the second character of the name, so a blank there means a name of
    // one character. For "B foo" the length is 1 and p ends at "foo"; for "SH NAME" it is 2.
    const int namelen = key_at(c) % 256 == ' ' ? 1 : 2;
    char* p = c + namelen;
    while (is_blank(*p))
        ++p;
    char* r = request(key_at(c), c, p);
    // In filled text the line end after a request shows as a space, hence the one column. In a
    // no-fill display an extra newline would show as an empty line, so none is written.
    if (!stopped && fillout) {
        emit("\n");
        advance_column(1);
    }
    return r;
}

void Converter::text_end() {
    emit("\n");
    column_update();
}

// A line end counts as one blank column in filled text but starts a new line in a no-fill display.
void Converter::column_update() {
    if (fillout)
        advance_column(1);
    else
        curpos = 0;
}

char* Converter::paragraph(char* p) {
    emit(fillout ? "<P>\n" : "\n");
    curpos = 0;
    return skip_line(p);
}

// Writes the tag only if no list is open at this depth, so a run of TP, IP or HP items shares one
// list.
void Converter::open_definition_list(const char* text) {
    if (kind_here() == ListNone) {
        emit(text);
        kind_here() = ListDefinition;
    }
}

void Converter::deeper_list() {
    // An entry may be left from an earlier list at the same depth, so the kind is reset after the
    // vector has been made long enough.
    ++list_depth;
    if (list_kind.size() <= static_cast<size_t>(list_depth)) list_kind.resize(list_depth + 1);
    kind_here() = ListNone;
}

// Runs one request: name points at its name and p at the first argument. The result is where
// scanning goes on, usually the start of the next line. Built-in requests are tried before user
// macros, so a page that defines a macro under a built-in name still gets the built-in one.
char* Converter::request(int key, char* name, char* p) {
    auto mscan = [this](char* q) { return scan_macro_line(q, true, nullptr); };
    auto pscan = [this](char* q) { return scan(q, true, nullptr); };
    // The string of that name, made empty where there is none yet.
    auto string_named = [this](int skey) -> StringDef& {
        if (StringDef* s = find_string(skey)) return *s;
        strings.push_back({skey, 0, {}});
        return strings.back();
    };
    // The common shape of the mdoc and man text requests: `before`, the arguments in `font`,
    // `after`, then the line ends (`end`) or only the column moves on.
    auto around = [&](const char* before, int font, bool macro, bool next_line, const char* after,
                      bool end) {
        emit(before);
        if (font) emit_font(font);
        // With next_line an empty argument list takes the following input line as its text.
        char* q = next_line ? or_next(p) : p;
        char* r = macro ? mscan(q) : pscan(q);
        if (font) emit_font('R');
        emit(after);
        if (end)
            text_end();
        else
            column_update();
        return r;
    };
    // Most of them first turn the argument quotes into typographic ones.
    auto wrapped = [&](const char* before, int font, bool macro, bool next_line, const char* after,
                       bool end) {
        replace_quotes(p);
        return around(before, font, macro, next_line, after, end);
    };

    switch (key) {
    case K("Ad"):
    case K("Em"):
    case K("Va"):
    case K("Xc"):
        return wrapped("", 'I', true, true, "", true);
    case K("Ar"): {
        replace_quotes(p);
        emit_font('I');
        char* r;
        if (empty_arg(p)) {
            emit("file ...");
            r = past_line(p);
        } else {
            r = mscan(p);
        }
        emit_font('R');
        text_end();
        return r;
    }
    case K("Cd"):
    case K("Cm"):
    case K("Ic"):
    case K("Ms"):
    case K("Or"):
    case K("Sy"):
    case K("Dv"):
    case K("Ev"):
    case K("Fr"):
    case K("Li"):
    case K("No"):
    case K("Ns"):
    case K("Tn"):
    case K("nN"):
        return wrapped("", 'B', true, true, "", true);
    case K("B"):
        return wrapped("", 'B', false, true, "", true);
    case K("I"):
        return wrapped("", 'I', false, true, "", true);
    case K("Bk"):
    case K("Dd"):
    case K("Ek"):
    case K("Os"):
    case K("Pa"):
    case K("Pf"):
        return wrapped("", 0, true, true, "", true);
    case K("%A"):
    case K("%D"):
    case K("%N"):
    case K("%O"):
    case K("%P"):
    case K("%Q"):
    case K("%V"):
        return around("", 0, false, true, "", false);
    case K("%B"):
    case K("%J"):
    case K("%R"):
    case K("%T"):
        return around("", 'I', false, true, "", false);
    case K("Bx"):
        return wrapped("BSD ", 0, true, true, "", false);
    case K("Bt"):
        return wrapped(" is currently in beta test.", 0, false, false, "", false);
    case K("Nd"):
        return wrapped(" - ", 0, true, true, "", true);
    case K("Dq"):
        return wrapped("``", 0, true, true, "''", true);
    case K("Sq"):
        return wrapped("`", 0, true, true, "'", true);
    case K("Pq"):
        return wrapped("(", 0, true, true, ")", true);
    // Oo opens a bracket that a later Oc closes, so neither ends the line in between; Op writes
    // both brackets itself around its own arguments.
    case K("Oo"):
        replace_quotes(p);
        emit_font('R');
        return wrapped("[", 0, true, true, "", false);
    case K("Op"): {
        replace_quotes(p);
        emit_font('R');
        emit("[");
        char* r = mscan(or_next(p));
        emit_font('R');
        emit("]");
        text_end();
        return r;
    }
    case K("Oc"): {
        replace_quotes(p);
        char* r = mscan(p);
        emit_font('R');
        emit("]");
        column_update();
        return r;
    }
    case K("Fl"): {
        replace_quotes(p);
        emit("-");
        char* r;
        if (empty_arg(p)) {
            r = past_line(p);
        } else {
            emit_font('B');
            r = mscan(p);
            emit_font('R');
        }
        text_end();
        return r;
    }
    case K("Ql"): {
        replace_quotes(p);
        char* q = or_next(p);
        char* e = line_end(q);
        // Words that look like macro names stay inside the quotes.
        char* cut = e;
        // Finds the end of the first word that does not end in a capital and a small letter. For
        // "Fl x y" the word "Fl" is passed over and the cut falls after "x", so "Fl x" is quoted
        // and "y" follows the closing quote. If each word looks like a macro name, the whole line
        // is quoted.
        for (char* w = q; w < e;) {
            while (w < e && is_blank(*w))
                ++w;
            char* start = w;
            while (w < e && !is_blank(*w))
                ++w;
            if (w == start) break;
            if (w - start >= 2 && is_upper(w[-2]) && is_lower(w[-1])) continue;
            cut = w;
            break;
        }
        emit("`");
        // A NUL is put at the cut so that the macro scan stops there. The character must be back
        // before pscan reads the rest of the line from the same place.
        const char saved = *cut;
        *cut = 0;
        scan_macro_line(q, true, nullptr);
        *cut = saved;
        emit("'");
        char* r = pscan(cut);
        text_end();
        return r;
    }
    case K("Xr"): {
        replace_quotes(p);
        char* q = or_next(p);
        char* e = line_end(q);
        // The reference is rebuilt without blanks: "ls 1 ," becomes "ls(1),", the form link_pass
        // recognizes. The newline in front gives the scan the same start as a line of the page. A
        // second word gets parentheses only if it begins with a digit.
        std::string ref = "\n";
        char* s = q;
        while (s < e && is_blank(*s))
            ++s;
        while (s < e && is_alnum(*s))
            ref += *s++;
        while (s < e && is_blank(*s))
            ++s;
        if (s < e && is_digit(*s)) {
            ref += '(';
            while (s < e && is_alnum(*s))
                ref += *s++;
            ref += ')';
        }
        for (; s < e; ++s)
            if (!is_blank(*s)) ref += *s;
        if (ref.size() > 500) ref.resize(500);
        ref += '\n';
        mscan(ref.data() + 1);
        text_end();
        // The scan above ran over the local copy, so its result is of no use here; the place to go
        // on comes from the original line.
        return *e ? e + 1 : e;
    }
    case K("Nm"): {
        replace_quotes(p);
        // In the synopsis the first Nm records the name, up to 100 bytes, and each later one
        // starts on a new line. An Nm without arguments prints the recorded name, anywhere in the
        // page.
        if (in_synopsis) {
            if (nm_count == 0)
                nm_name.assign(p, std::min<size_t>(static_cast<size_t>(line_end(p) - p), 100));
            else
                emit("<BR>");
            ++nm_count;
        }
        emit_font('B');
        char* r;
        if (empty_arg(p)) {
            emit(html_escaped(nm_name));
            r = past_line(p);
        } else {
            r = mscan(p);
        }
        emit_font('R');
        text_end();
        return r;
    }
    case K("It"): {
        // The kind of the open list decides what an item looks like. Outside a list the line is
        // dropped, since there is nothing for an item to belong to.
        char* q = p;
        if (q[0] == 'X' && q[1] == 'o' && is_space(q[2])) q = past_line(q);
        char* r;
        switch (kind_here()) {
        case ListDefinition:
            emit("<DT>");
            emit_font('B');
            r = empty_arg(q) ? pscan(or_next(q)) : mscan(q);
            emit_font('R');
            emit("\n");
            emit("<DD>");
            break;
        case ListBullet:
        case ListNumbered:
            emit("<LI>");
            r = mscan(q);
            emit("\n");
            break;
        default:
            r = past_line(q);
            break;
        }
        column_update();
        return r;
    }
    case K("Dl"):
        emit("\n");
        return around("<BLOCKQUOTE>", 'L', true, true, "</BLOCKQUOTE>", false);
    case K("SB"): {
        emit_size(-1);
        emit_font('B');
        char* r = pscan(p);
        emit_font('R');
        emit_size('0');
        return r;
    }
    case K("SM"): {
        replace_quotes(p);
        emit_size(-1);
        char* r = pscan(or_next(p));
        emit_size('0');
        return r;
    }

    case K("BI"):
    case K("BR"):
    case K("IB"):
    case K("IR"):
    case K("RB"):
    case K("RI"):
    case K("OP"): {
        const bool op = key == K("OP");
        const int fonts[2] = {op ? 'B' : name[0], op ? 'I' : name[1]};
        Args a = split_arguments(p);
        if (op) {
            emit_font('R');
            emit("[");
        }
        for (size_t k = 0; k < a.starts.size() && !stopped; ++k) {
            if (op) {
                emit_font('R');
                emit(" ");
            }
            emit_font(fonts[k % 2]);
            pscan(a.starts[k]);
        }
        emit_font('R');
        if (op) emit(" ]");
        text_end();
        return a.end;
    }

    case K("Pp"):
        return paragraph(p);
    case K("LP"):
    case K("PP"):
        if (kind_here() != ListNone) {
            emit("</DL>\n");
            kind_here() = ListNone;
        }
        return paragraph(p);
    case K("Be"):
    case K("sp"):
        emit(fillout ? "<P>" : "\n");
        curpos = 0;
        return skip_line(p);
    case K("HP"):
        open_definition_list("<DL COMPACT>");
        emit("<DT>\n");
        // No text has been placed after the term yet, so a br that follows writes the DD tag
        // instead of a line break.
        dd_pending = true;
        curpos = 0;
        return skip_line(p);
    case K("IP"): {
        // The first argument is the term. Without one the DT stays empty and the text still lands
        // in the DD column.
        Args a = split_arguments(p);
        open_definition_list("<DL COMPACT>\n");
        emit("<DT>");
        if (!a.starts.empty()) pscan(a.starts[0]);
        emit("<DD>");
        curpos = 0;
        return a.end;
    }
    case K("TP"): {
        open_definition_list("<DL COMPACT>\n");
        emit("<DT>");
        char* r = skip_line(p);
        // The term is the next input line. If the page ends here there is none, and the DD is left
        // pending.
        if (*r) {
            r = pscan(r);
            emit("<DD>");
        } else {
            dd_pending = true;
        }
        curpos = 0;
        return r;
    }
    case K("RS"):
    case K("Rs"): {
        Args a = split_arguments(p);
        // Without an argument the indent counts as 1 and a level is opened. A negative value
        // closes one, as RE does, so ".RS -1" undoes an earlier ".RS".
        int indent = 1;
        if (!a.starts.empty()) evaluate(a.starts[0], indent);
        if (indent >= 0) {
            deeper_list();
            emit("<DL COMPACT><DT><DD>");
            curpos = 0;
            return a.end;
        }
        end_indent();
        return a.end;
    }
    case K("RE"):
    case K("Re"):
        end_indent();
        return skip_line(p);
    case K("Bl"):
        // A list inside another needs a level of its own, because each level remembers one kind
        // and El picks its end tag by it.
        if (kind_here() != ListNone) deeper_list();
        if (line_has(p, 500, "-bullet")) {
            kind_here() = ListBullet;
            emit("<UL>\n");
        } else if (line_has(p, 500, "-enum")) {
            kind_here() = ListNumbered;
            emit("<OL>\n");
        } else {
            kind_here() = ListDefinition;
            emit("<DL COMPACT>\n");
        }
        return paragraph(p);
    case K("El"):
        switch (kind_here()) {
        case ListDefinition:
            emit("</DL>\n");
            break;
        case ListBullet:
            emit("</UL>\n");
            break;
        case ListNumbered:
            emit("</OL>\n");
            break;
        default:
            break;
        }
        kind_here() = ListNone;
        if (list_depth > 0) --list_depth;
        return paragraph(p);
    case K("Bd"):
        emit("\n");
        // Bit 1 records that this display opened a PRE and bit 2 that it opened a BLOCKQUOTE; Ed
        // reads them to write the matching end tags. There is one set of flags, so each Bd starts
        // it from zero.
        display_flags = 0;
        if (line_has(p, 500, "-offset indent")) {
            display_flags |= 2;
            emit("<BLOCKQUOTE>\n");
        }
        if (line_has(p, 500, "-literal") || line_has(p, 500, "-unfilled")) {
            if (fillout) {
                display_flags |= 1;
                plain_text("<PRE>\n");
            }
            curpos = 0;
            fillout = false;
        }
        return skip_line(p);
    case K("Ed"):
        if ((display_flags & 1) && !fillout) plain_text("</PRE>\n");
        if (display_flags & 2) emit("</BLOCKQUOTE>\n");
        curpos = 0;
        fillout = true;
        return skip_line(p);
    case K("nf"):
        // The tag is written only when the mode changes, so a second nf does not open a PRE inside
        // a PRE.
        if (fillout) plain_text("<PRE>\n");
        curpos = 0;
        fillout = false;
        return skip_line(p);
    case K("fi"):
        if (!fillout) plain_text("</PRE>\n");
        curpos = 0;
        fillout = true;
        return skip_line(p);
    case K("br"):
        emit(dd_pending ? "<DD>" : "<BR>\n");
        curpos = 0;
        if (escapesym && *p == escapesym) p = interpret_escape(p + 1);
        return skip_line(p);
    case K("ce"): {
        int n = 1;
        if (!empty_arg(p)) evaluate(p, n);
        char* r = skip_line(p);
        if (n > 0) {
            emit("<CENTER>\n");
            // Counts output lines, not input lines: one that gives no text, or only starts with a
            // line break, is read but neither written nor counted. The loop also ends when the
            // text runs out or the page stops.
            for (int count = 0; count < n && *r && !stopped;) {
                std::string text;
                r = scan(r, true, &text);
                if (!text.empty() && text.compare(0, 4, "<BR>") != 0) {
                    emit(text);
                    emit("<BR>\n");
                    ++count;
                }
            }
            emit("</CENTER>\n");
        }
        curpos = 0;
        return r;
    }
    case K("ti"): {
        emit("<BR>\n");
        int n = 0;
        evaluate(p, n);
        // The page chooses the number, so it is held between 0 and kMaxRepeat before it is used as
        // a repeat count. Each space takes one column, which makes n the new position.
        n = std::clamp(n, 0, kMaxRepeat);
        for (int i = 0; i < n; ++i)
            emit("&nbsp;");
        curpos = n;
        return skip_line(p);
    }

    case K("TH"):
    case K("Dt"):
        if (key == K("Dt")) mdoc = true;
        // The first header that page_header accepts is the one that counts; later ones are
        // skipped.
        if (!output_possible) return page_header(p, key == K("Dt"));
        return skip_line(p);
    case K("SH"):
    case K("Sh"):
    case K("SS"):
    case K("Ss"):
        if (key == K("Sh") || key == K("Ss")) mdoc = true;
        return heading(p, key == K("SH") || key == K("Sh") ? 0 : 1);
    case K("IX"): {
        Args a = split_arguments(p);
        advance_label(index_label, 2);
        emit("<A NAME=\"" + index_label + "\"></A>");
        return a.end;
    }
    case K("TX"): {
        Args a = split_arguments(p);
        emit_font('I');
        if (!a.starts.empty()) {
            const std::string_view abbreviation = arg_view(a.starts[0]);
            std::string title;
            for (const ManualTitle& t : kManualTitles)
                if (abbreviation == t.abbreviation) title = t.title;
            // Titles in the table are already HTML, some with entities or tags, so they go out
            // unchanged. An unknown abbreviation is text from the page and must be escaped.
            if (title.empty()) title = html_escaped(abbreviation);
            emit(title);
            advance_column(static_cast<long long>(title.size()));
        }
        emit_font('R');
        if (a.starts.size() > 1) emit(html_escaped(arg_view(a.starts[1])));
        return a.end;
    }
    case K("TS"):
        return table(p);
    case K("so"): {
        // Pages are converted on their own: a named file is never opened.
        out += "<B> WARNING - a .so macro slipped through!</B>\n";
        curpos = 0;
        return skip_line(p);
    }

    case K("de"):
    case K("am"):
        return define_macro(p, key == K("am"));
    case K("ds"):
    case K("as"): {
        // Two characters or fewer hold at most a name, so there is no value to store.
        if (line_end(p) - p <= 2) return skip_line(p);
        const int skey = key_at(p);
        char* v = p + 2;
        while (is_blank(*v))
            ++v;
        // One leading quote is dropped, which lets a value begin with blanks: from `xx " abc` the
        // string gets " abc".
        if (*v == '"') ++v;
        const int saved_pos = curpos;
        const bool saved_copy = copy_mode;
        // curpos is borrowed to measure the value: it starts at 0, the scan moves it on, and what
        // it reaches is the width. The real column and copy mode are put back afterwards.
        curpos = 0;
        copy_mode = true;
        std::string value;
        char* r = scan(v, true, &value);
        copy_mode = saved_copy;
        const int width = curpos;
        curpos = saved_pos;
        // Looked up after the scan, since a reference taken earlier could be left dangling if the
        // scan added a string.
        StringDef* s = &string_named(skey);
        if (key == K("ds")) {
            s->text = std::move(value);
            s->width = width;
        } else {
            s->text += value;
            s->width = static_cast<int>(std::min<long long>(s->width + width, 1 << 24));
        }
        // Bounds the growth of a string that is appended to itself, which could double with each
        // request.
        if (s->text.size() > kMaxStringLength) s->text.resize(kMaxStringLength);
        return r;
    }
    case K("di"): {
        if (empty_arg(p)) return skip_line(p);
        const int dkey = key_at(p);
        char* body = past_line(p);
        // The body reaches to the next line that starts with ".di" or to the end of the text. It
        // is closed with a NUL for the scan, whose output goes into the string instead of the
        // page, and the character is restored before scanning goes on.
        char* end = body;
        while (*end && std::strncmp(end, ".di", 3) != 0)
            end = past_line(end);
        const char saved = *end;
        *end = 0;
        std::string value;
        scan(body, false, &value);
        *end = saved;
        if (value.size() > kMaxStringLength) value.resize(kMaxStringLength);
        StringDef& s = string_named(dkey);
        s.text = std::move(value);
        s.width = 0;
        return past_line(end);
    }
    case K("nr"): {
        if (empty_arg(p)) return skip_line(p);
        const int rkey = key_at(p);
        char* q = p + (rkey % 256 == ' ' ? 1 : 2);
        // A register named without a value is still created, with 0. ".nr x 5 2" sets the value to
        // 5 and the increment to 2. The register is looked up again after each evaluate, so no
        // pointer is kept across one.
        if (!find_register(rkey)) registers.push_back({rkey, 0, 0});
        while (is_blank(*q))
            ++q;
        if (!empty_arg(q)) {
            int value = 0;
            q = evaluate(q, value);
            find_register(rkey)->value = value;
            while (is_blank(*q))
                ++q;
            if (!empty_arg(q)) {
                int increment = 0;
                q = evaluate(q, increment);
                find_register(rkey)->increment = increment;
            }
        }
        return skip_line(q);
    }
    case K("rn"): {
        Args a = split_arguments(p);
        if (a.starts.size() >= 2) {
            const int from = key_at(a.starts[0]), to = key_at(a.starts[1]);
            // The string that now has the target name is retired first with key -1, so that the
            // renamed one is the one found under it.
            if (StringDef* s = find_string(to)) s->key = -1;
            if (StringDef* s = find_string(from)) s->key = to;
        }
        return a.end;
    }
    case K("rm"): {
        if (!empty_arg(p))
            if (StringDef* s = find_string(key_at(p))) s->key = -1;
        return skip_line(p);
    }

    case K("ie"):
    case K("if"): {
        int value = 0;
        char* q = evaluate(p, value);
        // Stored before the branch is taken, for the el that may follow. Any value other than 0
        // counts as true.
        last_condition_false = value == 0;
        return value ? condition_true(q) : skip_line(q);
    }
    case K("el"):
        return last_condition_false ? condition_true(p) : skip_line(p);
    case K("ig"): {
        // Without a name, or with only a comment, the end is a line of exactly two periods. With a
        // name it is any line that begins with a period and that name. If no such line follows,
        // the rest of the text is ignored.
        std::string terminator;
        if (empty_arg(p) || (escapesym && *p == escapesym && p[1] == '"')) {
            terminator = "..\n";
        } else {
            terminator = ".";
            for (char* q = p; *q && !is_space(*q); ++q)
                terminator += *q;
        }
        for (char* l = past_line(p); *l; l = past_line(l))
            if (std::strncmp(l, terminator.c_str(), terminator.size()) == 0) return past_line(l);
        if (fillout) emit("\n");
        return p + std::strlen(p);
    }
    case K("c2"):
        nobreaksym = empty_arg(p) ? '\'' : *p;
        return skip_line(p);
    case K("cc"):
        controlsym = empty_arg(p) ? '.' : *p;
        return skip_line(p);
    case K("ec"):
        escapesym = empty_arg(p) ? '\\' : *p;
        // Scanning goes on right after the new escape character, so whatever else is on the line
        // is handled as text.
        return pscan(empty_arg(p) ? p : p + 1);
    case K("eo"):
        // Zero turns escapes off. Tests against escapesym check it for zero first, because
        // otherwise the NUL at the end of the text would match.
        escapesym = 0;
        return skip_line(p);
    case K("fc"):
        if (empty_arg(p)) {
            fieldsym = padsym = 0;
        } else {
            fieldsym = p[0];
            padsym = empty_arg(p + 1) ? 0 : p[1];
        }
        return skip_line(p);
    case K("ft"):
        if (empty_arg(p)) {
            emit_font('R');
        } else if (escapesym && *p == escapesym) {
            // The font may be given by an escape. It is run with output suppressed and its result
            // read from numeric_result, which is cleared first in case the escape leaves no value.
            numeric_result = 0;
            const bool saved = suppress_output;
            suppress_output = true;
            interpret_escape(p + 1);
            suppress_output = saved;
            emit_font(numeric_result);
        } else {
            emit_font(static_cast<unsigned char>(*p));
        }
        return skip_line(p);
    case K("ps"): {
        if (empty_arg(p)) {
            emit_size(0);
            return skip_line(p);
        }
        int sign = 0;
        char* q = p;
        if (*q == '+' || *q == '-') sign = *q++ == '+' ? 1 : -1;
        int value = 0;
        evaluate(q, value);
        // A size above 5 without a sign becomes a step from 10: 12 gives 2 and 8 gives -2. A
        // signed value, or one up to 5, is used as it stands.
        if (!sign && value > 5) value -= 10;
        emit_size(sign ? sign * value : value);
        return skip_line(p);
    }
    case K("ta"): {
        char* q = p;
        int count = 0, previous = 0;
        // Reads at most 20 stops. A sign makes a stop relative to the one before it, so "8 +8 +8"
        // gives 8, 16 and 24.
        while (count < 20 && !stopped) {
            while (is_blank(*q))
                ++q;
            if (empty_arg(q)) break;
            int sign = 0;
            if (*q == '+' || *q == '-') sign = *q++ == '+' ? 1 : -1;
            int value = 0;
            char* next = evaluate(q, value);
            // If evaluate takes nothing, one character is skipped so that the loop moves on.
            q = next == q ? q + 1 : next;
            if (sign) value = clamp_number(static_cast<long long>(previous) + sign * value);
            value = std::clamp(value, -kMaxColumn, kMaxColumn);
            tabstops[static_cast<size_t>(count++)] = value;
            previous = value;
        }
        maxtstop = count;
        curpos = 0;
        return skip_line(q);
    }
    case K("DT"):
        // Puts a stop at every eighth column: 8, 16, 24 and so on.
        for (size_t i = 0; i < tabstops.size(); ++i)
            tabstops[i] = static_cast<int>(i + 1) * 8;
        maxtstop = 20;
        return skip_line(p);
    case K("PD"):
    case K("in"):
    case K("nx"):
    case K("tm"):
        return skip_line(p);
    case K("ab"):
        // Text that is still being captured would be lost when the page stops here, so it is
        // written out first.
        if (capturing && !capture.empty()) out += capture + "\n";
        stopped = true;
        return p;
    case K("ex"):
        stopped = true;
        return p;
    default:
        break;
    }

    // Searched from the newest definition to the oldest.
    for (auto it = macros.rbegin(); it != macros.rend(); ++it)
        if (it->key == key) return call_macro(it->body, p);
    const char c1 = name[0], c2 = name[1];
    // In an mdoc page an unknown name of one capital and one small letter is taken for a word of
    // the text: ".Zz foo" prints "Zz foo". Any other unknown request drops its whole line.
    if (mdoc && ((is_upper(c1) && is_lower(c2)) || (is_lower(c1) && is_upper(c2)))) {
        replace_quotes(p);
        const char letters[3] = {c1, c2, ' '};
        emit(std::string_view(letters, 3));
        emit_font('R');
        char* r = pscan(or_next(p));
        text_end();
        return r;
    }
    return skip_line(name);
}

// Resets font and size before a PRE tag, so that no font or size element crosses the edge of the
// display.
void Converter::plain_text(const char* tag) {
    emit_font('R');
    emit_size('0');
    emit(tag);
}

// Undoes one RS: a list still open inside the indent is closed first, then the indent's own list.
// At depth 0 no tag is written, so an RE without an RS only resets the column.
void Converter::end_indent() {
    if (list_depth > 0) {
        if (kind_here() != ListNone) emit("</DL>");
        emit("</DL>\n");
        --list_depth;
    }
    curpos = 0;
}

// Overwrites the character before the text. That is possible because the condition, or the name of
// the el request, has already been read from there.
char* Converter::condition_true(char* q) {
    while (is_blank(*q))
        ++q;
    // What follows the condition starts a line of its own, so a request there runs.
    q[-1] = '\n';
    return scan(q, true, nullptr);
}

char* Converter::define_macro(char* p, bool append) {
    Args a = split_arguments(p);
    if (a.starts.empty()) return a.end;
    const int mkey = key_at(a.starts[0]);
    // The definition ends at a line that begins with two periods, or with a period and the second
    // argument if there is one. Only the start of the line is compared.
    std::string terminator = "..";
    if (a.starts.size() > 1) {
        terminator = ".";
        terminator += arg_view(a.starts[1]);
    }
    std::string lines;
    char* l = a.end;
    while (*l && std::strncmp(l, terminator.c_str(), terminator.size()) != 0) {
        char* e = past_line(l);
        for (char* q = l; q < e; ++q) {
            lines += *q;
            // A doubled escape character is stored as one. `\\$1` in the definition is kept as
            // `\$1`, so the argument is put in when the macro runs and not while it is being
            // defined.
            if (escapesym && *q == escapesym && q + 1 < e && q[1] == escapesym) ++q;
        }
        l = e;
    }
    Macro* m = nullptr;
    for (auto it = macros.rbegin(); it != macros.rend() && !m; ++it)
        if (it->key == mkey) m = &*it;
    if (!m) {
        macros.push_back({mkey, {}});
        m = &macros.back();
        // There is nothing to append to, so the body is built like a new one, with its leading
        // newline.
        append = false;
    }
    if (append) {
        if (m->body.empty() || m->body.back() != '\n') m->body += '\n';
        m->body += lines;
    } else {
        // The newline in front belongs to the stored form: call_macro starts one character in, so
        // the first line of the body has a line start before it.
        m->body = "\n" + lines;
    }
    return past_line(l);
}

char* Converter::call_macro(const std::string& definition, char* p) {
    // Two limits end runaway macros: how deeply calls are nested, and how many are made in the
    // whole page. A skipped call drops only its own line, and the warning is given once.
    if (macro_depth >= kMaxMacroDepth || macro_calls >= kMaxMacroCalls) {
        if (!macro_warned) {
            err += macro_depth >= kMaxMacroDepth
                       ? "roffweb: macros nested too deeply, call skipped.\n"
                       : "roffweb: too many macro calls, the rest are skipped.\n";
            macro_warned = true;
        }
        return skip_line(p);
    }
    ++macro_calls;
    // The body may be redefined while it runs, so it runs from a copy.
    std::string body = definition;
    Args a = split_arguments(p);
    // There are 20 places; arguments beyond them are dropped and missing ones stay empty. They are
    // expanded while macro_args still belongs to the caller, so `\$1` in an argument means the
    // caller's first argument.
    std::vector<std::string> args(20);
    for (size_t i = 0; i < a.starts.size() && i < args.size(); ++i) {
        if (mdoc)
            scan_macro_line(a.starts[i], true, &args[i]);
        else
            scan(a.starts[i], true, &args[i]);
    }
    std::vector<std::string>* saved_args = macro_args;
    const int saved_brace = brace_depth;
    macro_args = &args;
    ++macro_depth;
    if (mdoc)
        scan_macro_line(body.data() + 1, false, nullptr);
    else
        scan(body.data() + 1, false, nullptr);
    --macro_depth;
    // The caller's arguments and brace depth come back, so braces left unbalanced in the body do
    // not affect the text after the call.
    macro_args = saved_args;
    brace_depth = saved_brace;
    return a.end;
}

} // namespace roffweb
