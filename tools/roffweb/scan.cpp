// Input, the text scanner and the one output function everything goes through.
#include "converter.h"

#include <cstring>

namespace roffweb {

// Counts like an odometer from the right: Z wraps to A and carries left, and the first `prefix`
// characters stay untouched. With prefix 1, "aAZ" becomes "aBA"; when all the counted letters are
// Z they wrap to A and the sequence starts over.
void advance_label(std::string& label, size_t prefix) {
    for (size_t i = label.size(); i-- > prefix;) {
        if (label[i] != 'Z') {
            ++label[i];
            return;
        }
        label[i] = 'A';
    }
}

// Control characters and 127 fall through and add nothing, newline and tab included, so callers
// write those themselves. The byte 7 that replace_quotes and split_arguments leave in place of a
// quote vanishes here too.
void Converter::append_escaped_char(std::string& to, unsigned char ch) {
    switch (ch) {
    case '"':
        to += "&quot;";
        return;
    case '&':
        to += "&amp;";
        return;
    case '<':
        to += "&lt;";
        return;
    case '>':
        to += "&gt;";
        return;
    default:
        break;
    }
    // Bytes from 128 up have exactly three digits, hence the fixed length of 6: 233 gives '2',
    // '3', '3' and so "&#233;".
    if (ch >= 128) {
        char entity[8] = {
            '&', '#', char('0' + ch / 100), char('0' + ch / 10 % 10), char('0' + ch % 10), ';',
            0,   0};
        to.append(entity, 6);
    } else if (ch >= 32 && ch < 127) {
        to += static_cast<char>(ch);
    }
}

std::string html_escaped(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    for (unsigned char ch : text)
        Converter::append_escaped_char(r, ch);
    return r;
}

void Converter::emit(std::string_view text) {
    if (text.empty()) return;
    std::string joined;
    // Joins this text to the line before by dropping its first newline. The flag stays set across
    // calls until a newline turns up, and this happens before the capture test, so captured text
    // can use it up as well.
    if (continuation) {
        size_t nl = text.find('\n');
        if (nl != std::string_view::npos) {
            joined.assign(text.substr(0, nl));
            joined.append(text.substr(nl + 1));
            text = joined;
            continuation = false;
        }
    }
    if (capturing) {
        capture.append(text);
        return;
    }
    if (!output_possible) return;
    while (!text.empty()) {
        size_t room = kPendingLineMax - pending_line.size();
        size_t nl = text.find('\n');
        size_t take = nl == std::string_view::npos ? text.size() : nl + 1;
        // A line longer than the limit goes to link_pass in pieces. The buffer is cleared below as
        // soon as it is full, so there is room again on the next turn and the loop advances.
        if (take > room) take = room;
        pending_line.append(text.substr(0, take));
        text.remove_prefix(take);
        if (pending_line.back() == '\n' || pending_line.size() == kPendingLineMax) {
            link_pass(pending_line);
            pending_line.clear();
        }
    }
}

namespace {

// Plain text is collected and handed to emit in pieces, which keeps emit calls (and their
// capture and line bookkeeping) off the per-character path.
class Chunk {
  public:
    explicit Chunk(Converter& cv) : cv_(cv) {}
    ~Chunk() { flush(); }
    void put(std::string_view s) {
        text_.append(s);
        if (text_.size() > 480) flush();
    }
    void put(unsigned char ch) {
        Converter::append_escaped_char(text_, ch);
        if (text_.size() > 480) flush();
    }
    void flush() {
        if (!text_.empty()) {
            cv_.emit(text_);
            text_.clear();
        }
    }

  private:
    Converter& cv_;
    std::string text_;
};

} // namespace

// Walks the text from c, sending plain characters through a Chunk and handing escapes and requests
// to their interpreters, which return where to go on. It reads c[-1] to detect a line start, so a
// readable byte must precede c. In line mode it stops at the first newline outside braces and
// returns the position after it. With a target, output is appended to what the target already
// holds.
char* Converter::scan(char* c, bool line_mode, std::string* target) {
    if (stopped) return c;
    // Too deep a nesting drops the text but still returns the position after it, so the caller
    // moves on.
    if (nesting >= kMaxNesting) return line_mode ? past_line(c) : c + std::strlen(c);
    ++nesting;
    const bool saved_capturing = capturing;
    std::string saved_capture;
    const int saved_brace = brace_depth;
    // Braces are counted afresh for this text; the caller's depth comes back at the end.
    brace_depth = 0;
    if (target) {
        // The outer capture is parked in a local, so captures can nest to the depth of the calls.
        saved_capture.swap(capture);
        capture = std::move(*target);
        if (capture.empty()) capture.reserve(2000);
        capturing = true;
    }
    {
        // The enclosing block matters: the chunk's destructor emits the last text, which must
        // happen before capture is moved into the target.
        Chunk chunk(*this);
        bool leading = false; // inside a run of blanks that began a line
        while (*c && !stopped) {
            if (line_mode && *c == '\n' && brace_depth == 0) break;
            const unsigned char ch = static_cast<unsigned char>(*c);
            const bool line_start = c[-1] == '\n';
            if (ch != ' ') leading = false;
            if (escapesym && ch == static_cast<unsigned char>(escapesym)) {
                // Whatever the interpreter emits must come after the text collected so far, so the
                // chunk is flushed before each such call.
                chunk.flush();
                const bool comment = c[1] == '"';
                c = interpret_escape(c + 1);
                // A comment ends the text of a request line, not the request: leave its newline
                // for the line-mode walk to stop at.
                if (comment && line_mode && brace_depth == 0 && c[-1] == '\n') --c;
                continue;
            }
            if (line_start && ch &&
                (ch == static_cast<unsigned char>(controlsym) ||
                 ch == static_cast<unsigned char>(nobreaksym))) {
                chunk.flush();
                char* r = dispatch(c + 1);
                // Steps back onto the newline that dispatch consumed, so that the loop's line-mode
                // test sees it; otherwise the scan would run on into the next line.
                if (line_mode && r[-1] == '\n') --r;
                c = r;
                continue;
            }
            // In this mode a two-letter name such as "Fl" followed by a space is called in
            // mid-line. No control character precedes it, so dispatch gets c itself.
            if (mdoc_macro_mode && is_upper(c[0]) && is_lower(c[1]) && is_space(c[2])) {
                chunk.flush();
                char* r = dispatch(c);
                // The extra test keeps c moving forward: stepping back to where it began would
                // repeat the same call forever.
                if (line_mode && r[-1] == '\n' && r - 1 > c) --r;
                c = r;
                continue;
            }
            if (line_start && dd_pending && is_alnum(static_cast<char>(ch))) {
                chunk.flush();
                emit("<DD>");
                curpos = 0;
                dd_pending = false;
            }
            switch (ch) {
            case '\t': {
                tab_seen = true;
                chunk.flush();
                // Slot 19 acts as a fallback stop one column on, used when the search reaches it
                // without finding an earlier one. At column 5 with a stop at 8, the tab writes
                // three blanks.
                tabstops[19] = curpos + 1;
                int stop = -1;
                for (int i = 0; i < maxtstop; ++i) {
                    if (tabstops[static_cast<size_t>(i)] > curpos) {
                        stop = tabstops[static_cast<size_t>(i)];
                        break;
                    }
                }
                if (stop >= 0) {
                    int n = std::min(stop - curpos, kMaxRepeat);
                    if (fillout) {
                        chunk.put("<TT>");
                        while (n-- > 0)
                            chunk.put("&nbsp;");
                        chunk.put("</TT>");
                    } else {
                        while (n-- > 0)
                            chunk.put(" ");
                    }
                    curpos = stop;
                }
                break;
            }
            case '\n':
                // In filled text an empty line starts a paragraph, and a line that held a tab gets
                // a break so that the next line is not joined to it.
                if (fillout) {
                    if (c[-1] == '\n') chunk.put("<P>");
                    if (tab_seen) chunk.put("<BR>");
                }
                tab_seen = false;
                curpos = 0;
                chunk.put("\n");
                break;
            case ' ':
                // Blanks opening a filled line would collapse in HTML, so two of them before "x"
                // become "<BR>&nbsp;&nbsp;x", with the break written once per run.
                if (line_start || leading) {
                    if (fillout) {
                        if (!leading) {
                            chunk.put("<BR>");
                            curpos = 0;
                        }
                        chunk.put("&nbsp;");
                    } else {
                        chunk.put(" ");
                    }
                    leading = true;
                } else {
                    chunk.put(ch);
                }
                advance_column(1);
                break;
            default:
                chunk.put(ch);
                advance_column(1);
                break;
            }
            ++c;
        }
    }
    --nesting;
    if (line_mode && *c == '\n') ++c;
    brace_depth = saved_brace;
    if (target) {
        *target = std::move(capture);
        capture = std::move(saved_capture);
        capturing = saved_capturing;
    }
    return c;
}

// Scans with macro names recognised in mid-line, then restores the mode. For "Ar file ." the blank
// before the stop is zeroed so that the scan ends after "file"; the stop and a blank are then
// added directly, giving no space before the mark.
char* Converter::scan_macro_line(char* c, bool line_mode, std::string* target) {
    const bool saved_mode = mdoc_macro_mode;
    mdoc_macro_mode = true;
    char* r;
    char* e = line_end(c);
    const unsigned char last = e > c ? static_cast<unsigned char>(e[-1]) : 0;
    if (line_mode && e - c > 2 && std::ispunct(last) && is_space(e[-2])) {
        // A closing mark written as its own word belongs to the word before it.
        char* space = e - 2;
        const char saved = *space;
        *space = 0;
        scan(c, true, target);
        *space = saved;
        std::string tail;
        append_escaped_char(tail, last);
        tail += ' ';
        if (target)
            target->append(tail);
        else
            emit(tail);
        r = *e ? e + 1 : e;
    } else {
        r = scan(c, line_mode, target);
    }
    mdoc_macro_mode = saved_mode;
    return r;
}

// Works on a copy with a newline in front, which gives scan its c[-1] and lets a control character
// at the start of the text count as a request.
void Converter::scan_text(std::string_view text, std::string* target) {
    std::string buffer;
    buffer.reserve(text.size() + 2);
    buffer += '\n';
    buffer += text;
    scan(buffer.data() + 1, false, target);
}

void Converter::replace_quotes(char* c) {
    while (*c && *c != '\n') {
        // An escape is skipped as a pair, so an escaped quote keeps its character.
        if (escapesym && *c == escapesym && c[1]) {
            c += 2;
            continue;
        }
        if (*c == '"') *c = 7;
        ++c;
    }
}

// Splits the line in place, without copying: separating blanks become newlines, so a line-mode
// scan from any start ends with that argument. For `one "two three"` the starts are offsets 0 and
// 4, the second at the byte 7 that replaced the quote.
Converter::Args Converter::split_arguments(char* c) {
    Args a;
    bool quoted = false;
    bool in_arg = false;
    // An argument starts at the first character of a run that is not a separating blank.
    auto start_arg = [&](char* at) {
        if (!in_arg) {
            a.starts.push_back(at);
            in_arg = true;
        }
    };
    while (*c && *c != '\n') {
        if (escapesym && *c == escapesym && c[1]) {
            // A comment ends the arguments: its escape character becomes a newline to close the
            // last one, and the rest of the line is passed over.
            if (c[1] == '"') {
                *c = '\n';
                c = line_end(c + 1);
                break;
            }
            // The pair is taken whole, so an escaped blank does not separate arguments.
            start_arg(c);
            c += 2;
            continue;
        }
        if (*c == '"') {
            quoted = !quoted;
            *c = 7;
            start_arg(c);
            ++c;
            continue;
        }
        if (!quoted && is_blank(*c)) {
            *c = '\n';
            in_arg = false;
            ++c;
            continue;
        }
        start_arg(c);
        ++c;
    }
    a.end = *c ? c + 1 : c;
    return a;
}

// Skips a line, and goes on over further lines while a brace group opened in it is still open.
char* Converter::skip_line(char* c) {
    int balance = 0;
    while (*c) {
        if (*c == '\\' && c[1] == '{') {
            ++balance;
            c += 2;
            continue;
        }
        if (*c == '\\' && c[1] == '}') {
            --balance;
            c += 2;
            continue;
        }
        // An escaped backslash is stepped over as a pair, so a brace after it is not counted.
        if (*c == '\\' && c[1] == '\\') {
            c += 2;
            continue;
        }
        if (*c == '\n') {
            ++c;
            if (balance > 0) continue;
            break;
        }
        ++c;
    }
    // Surplus closing braces belong to groups opened before this text, so they lower the scanner's
    // depth, but not below zero.
    if (balance < 0) brace_depth = std::max(0, brace_depth + balance);
    return c;
}

} // namespace roffweb
