// tbl tables between TS and TE, written as one HTML table.
#include "converter.h"

#include <cstring>

namespace roffweb {

namespace {

struct TableCell {
    std::string contents;
    int size = 0;  // relative size change; -10 for a size given without a sign
    char kind = 0; // L C R N A S ^ _ =
    bool top = false;
    int colspan = 1;
    int rowspan = 1;
    char font = 0;
    int bars_after = 0;
    int bars_before = 0;
    int separation = 0;
    int width = 0;
};

using TableRow = std::vector<TableCell>;

struct TableOptions {
    bool center = false;
    bool expand = false;
    bool allbox = false;
    int box = 0; // 1 box, 2 doublebox
    char tab = '\t';
};

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void parse_options(char* l, char* e, TableOptions& o) {
    static constexpr const char* kNames[] = {"center",    "expand", "box",      "allbox",
                                             "doublebox", "tab",    "linesize", "delim"};
    while (l < e) {
        while (l < e && is_blank(*l))
            ++l;
        if (l >= e) break;
        int which = -1;
        for (int i = 0; i < 8 && which < 0; ++i)
            if (std::strncmp(l, kNames[i], std::strlen(kNames[i])) == 0) which = i;
        if (which < 0) {
            ++l;
            continue;
        }
        l += std::strlen(kNames[which]);
        switch (which) {
        case 0:
            o.center = true;
            break;
        case 1:
            o.expand = true;
            break;
        case 2:
            o.box = 1;
            break;
        case 3:
            o.allbox = true;
            break;
        case 4:
            o.box = 2;
            break;
        case 5:
            while (l < e && *l != '(')
                ++l;
            if (l + 1 < e) {
                o.tab = l[1];
                l += 2;
            }
            if (l < e && *l == ')') ++l;
            break;
        case 6:
            if (l < e && *l == '(') ++l;
            while (l < e && is_digit(*l))
                ++l;
            if (l < e && *l == ')') ++l;
            break;
        case 7:
            while (l < e && *l != ')')
                ++l;
            if (l < e) ++l;
            break;
        }
    }
}

} // namespace

// Reads format rows up to the line ending in a full stop; returns the line after it.
static char* parse_format(Converter& cv, char* l, std::vector<TableRow>& rows) {
    std::vector<TableRow> parsed(1, TableRow(1));
    auto cell = [&]() -> TableCell& { return parsed.back().back(); };
    while (*l) {
        const char ch = *l;
        if (ch == '\n' || ch == ',') {
            parsed.emplace_back(1);
            ++l;
            continue;
        }
        if (ch == '.') {
            l = past_line(l);
            break;
        }
        switch (upper(ch)) {
        case 'L':
        case 'C':
        case 'R':
        case 'N':
        case 'A':
        case 'S':
        case '^':
        case '_':
            if (cell().kind) parsed.back().emplace_back();
            cell().kind = upper(ch);
            ++l;
            break;
        case 'B':
        case 'I':
            cell().font = upper(ch);
            ++l;
            break;
        case 'F':
            ++l;
            if (*l && *l != '\n' && *l != '.') {
                cell().font = upper(*l++);
                if (*l && !is_space(*l) && *l != '.' && *l != ',') ++l;
            }
            break;
        case 'P': {
            ++l;
            int sign = 0;
            if (*l == '+' || *l == '-') sign = *l++ == '+' ? 1 : -1;
            int n = 0;
            while (is_digit(*l))
                n = std::min(n * 10 + (*l++ - '0'), kMaxRepeat);
            cell().size = sign ? sign * n : -10;
            break;
        }
        case 'T':
            cell().top = true;
            ++l;
            break;
        case 'V':
        case 'W': {
            ++l;
            if (*l && *l != '\n') ++l;
            int v = 0;
            char* next = cv.evaluate(l, v);
            l = next == l && *l && *l != '\n' ? l + 1 : next;
            cell().width = v;
            break;
        }
        case '|':
            if (cell().kind)
                ++cell().bars_after;
            else
                ++cell().bars_before;
            ++l;
            break;
        default:
            if (is_digit(ch)) {
                int n = 0;
                while (is_digit(*l))
                    n = std::min(n * 10 + (*l++ - '0'), kMaxRepeat);
                cell().separation = n;
            } else {
                ++l;
            }
            break;
        }
    }
    for (TableRow& row : parsed) {
        if (row.size() > 1 && row.back().kind == 0) row.pop_back();
        if (row.size() == 1 && row[0].kind == 0) row.clear();
        if (!row.empty()) rows.push_back(std::move(row));
    }
    return l;
}

static size_t column_count(const std::vector<TableRow>& rows) {
    size_t n = 0;
    for (const TableRow& r : rows)
        n = std::max(n, r.size());
    return n;
}

char* Converter::table(char* c) {
    char* l = past_line(c);
    if (*l == '.' || !*l) return l;
    const int saved_font = current_font, saved_size = current_size;
    const bool saved_fill = fillout;
    emit_font('R');
    emit_size('0');
    if (!fillout) {
        emit("</PRE>");
        fillout = true;
    }

    TableOptions o;
    char* e = line_end(l);
    if (e > l && e[-1] == ';') {
        parse_options(l, e, o);
        l = past_line(l);
    }
    std::vector<TableRow> rows;
    l = parse_format(*this, l, rows);
    // A format without any column still gets one, so every data line has a home.
    if (rows.empty()) {
        rows.emplace_back(1);
        rows.back()[0].kind = 'L';
    }
    size_t cols = column_count(rows);
    TableRow pattern = rows.back(); // the last format row serves every further data line

    auto next_kept = [](const TableRow& row, size_t i) {
        while (i < row.size() && row[i].kind == 'S')
            ++i;
        return i;
    };
    auto fill = [&](char* from, char* to, bool line_mode) {
        std::string text;
        const char saved = *to;
        *to = 0;
        scan(from, line_mode, &text);
        *to = saved;
        scan_text("\\fR\\s0", &text);
        return text;
    };

    size_t ri = 0;
    while (*l && !stopped) {
        if (*l == '.') {
            if (l[1] == 'T' && l[2] == '&') {
                rows.resize(ri);
                const size_t before = rows.size();
                l = parse_format(*this, past_line(l), rows);
                if (rows.size() == before) rows.push_back(pattern);
                pattern = rows.back();
                for (TableCell& cell : pattern)
                    cell.contents.clear();
                cols = std::max(cols, column_count(rows));
                continue;
            }
            if (l[1] == 'T' && l[2] == 'E') {
                l = past_line(l);
                break;
            }
            if (!is_digit(l[1])) {
                l = past_line(l);
                continue;
            }
        }
        if ((*l == '_' || *l == '=') && (l[1] == '\n' || l[1] == 0)) {
            TableCell rule;
            rule.kind = *l;
            rule.colspan = static_cast<int>(cols);
            rows.insert(rows.begin() + static_cast<long>(ri), TableRow{rule});
            ++ri;
            l = past_line(l);
            continue;
        }
        TableRow& row = rows[ri];
        size_t ci = next_kept(row, 0);
        while (!stopped) {
            TableCell* cell = ci < row.size() ? &row[ci] : nullptr;
            if ((*l == '_' || *l == '=') && (l[1] == o.tab || l[1] == '\n' || l[1] == 0)) {
                if (cell) cell->kind = *l;
                ++l;
            } else if (l[0] == 'T' && l[1] == '{') {
                // A text block runs to its T} line; without one it stops at the table's end.
                char* m = past_line(l);
                while (*m && !(m[0] == 'T' && m[1] == '}') && std::strncmp(m, ".TE", 3) != 0)
                    m = past_line(m);
                std::string text = fill(l + 2, m, false);
                if (cell) cell->contents = std::move(text);
                l = m[0] == 'T' && m[1] == '}' ? m + 2 : m;
            } else {
                char* q = l;
                while (*q && !((*q == o.tab || *q == '\n') && q[-1] != '\\'))
                    ++q;
                if (q - l == 2 && l[0] == '\\' && (l[1] == '_' || l[1] == '^')) {
                    if (cell) cell->kind = l[1];
                } else {
                    std::string text = fill(l, q, true);
                    if (cell) cell->contents = std::move(text);
                }
                l = q;
            }
            ci = next_kept(row, ci + 1);
            if (*l == o.tab && o.tab != '\n') {
                ++l;
                continue;
            }
            break;
        }
        if (*l == '\n') ++l;
        ++ri;
        if (ri >= rows.size()) rows.push_back(pattern);
    }
    if (ri > 0 && ri < rows.size()) rows.resize(ri);

    // Spans, from the last row up.
    for (size_t r = rows.size(); r-- > 0;) {
        TableRow& row = rows[r];
        for (size_t j = 0; j < row.size(); ++j) {
            if (row[j].kind == '^' && r > 0 && j < rows[r - 1].size())
                rows[r - 1][j].rowspan += row[j].rowspan;
            if (row[j].kind == 'S') {
                size_t k = j;
                while (k > 0 && row[k - 1].kind == 'S')
                    --k;
                if (k > 0) {
                    TableCell& owner = row[k - 1];
                    ++owner.colspan;
                    owner.rowspan = std::max(owner.rowspan, row[j].rowspan);
                }
            }
        }
    }

    const bool bordered = o.box || o.allbox;
    std::string h;
    if (o.center) h += "<CENTER>";
    if (o.box == 2) h += "<TABLE BORDER><TR><TD>";
    h += "<TABLE";
    if (bordered) {
        h += " BORDER";
        if (!o.allbox) h += "><TR><TD><TABLE";
        if (o.expand) h += " WIDTH=100%";
    }
    h += ">\n";
    emit(h);
    for (TableRow& row : rows) {
        emit("<TR VALIGN=top>");
        int spanned = 0;
        for (TableCell& cell : row) {
            if (cell.kind == 'S' || cell.kind == '^') continue;
            std::string t = "<TD";
            if (cell.kind == 'C') t += " ALIGN=center";
            if (cell.kind == 'R' || cell.kind == 'N') t += " ALIGN=right";
            if (cell.kind == 'N') cell.separation += 4;
            if (!cell.top && cell.rowspan > 1) t += " VALIGN=center";
            if (cell.colspan > 1) t += " COLSPAN=" + std::to_string(cell.colspan);
            if (cell.rowspan > 1) t += " ROWSPAN=" + std::to_string(cell.rowspan);
            t += ">";
            if (cell.size) t += change_size(cell.size);
            if (cell.font) t += change_font(static_cast<unsigned char>(cell.font));
            if (cell.kind == '=')
                t += "<HR><HR>";
            else if (cell.kind == '_')
                t += "<HR>";
            else
                t += cell.contents;
            for (int i = 0; i < std::min(cell.separation, kMaxRepeat); ++i)
                t += "&nbsp;";
            if (cell.font) t += change_font('R');
            if (cell.size) t += change_size(0);
            spanned += cell.colspan;
            if (spanned >= static_cast<int>(cols) && is_alpha(cell.kind)) t += "<BR>";
            t += "</TD>";
            emit(t);
        }
        emit("</TR>\n");
    }
    h.clear();
    if (o.box && !o.allbox) h += "</TABLE>";
    h += "</TABLE>";
    if (o.box == 2) h += "</TABLE>";
    h += o.center ? "</CENTER>\n" : "\n";
    emit(h);

    if (!saved_fill) emit("<PRE>");
    fillout = saved_fill;
    if (saved_size != current_size) emit_size(saved_size == 0 ? 0 : saved_size - current_size);
    emit_font(saved_font);
    return l;
}

} // namespace roffweb
