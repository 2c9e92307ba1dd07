// tbl tables between TS and TE, written as one HTML table.
#include "converter.h"

#include <cstring>

namespace roffweb {

namespace {

// One cell of a format row. Every data row refers to a format row instead of copying it, so a
// wide format costs its width once, not once per data line.
struct TableCell {
    int size = 0;  // relative size change; -10 for a size given without a sign
    char kind = 0; // L C R N A S ^ _ =
    bool top = false;
    int colspan = 1;
    char font = 0;
    int bars_after = 0;
    int bars_before = 0;
    int separation = 0;
    int width = 0;
};

struct FormatRow {
    std::vector<TableCell> cells;
    bool has_span = false;  // an S cell: some cell spans columns
    bool has_caret = false; // a ^ cell: it spans into the row above
};

// What a data line put into one cell of its format row.
struct CellData {
    size_t column;
    char kind = 0; // 0: the format's kind
    std::string contents;
};

struct TableRow {
    size_t format;                            // index into the table's format rows
    std::vector<CellData> data;               // by column
    std::vector<std::pair<size_t, int>> rows; // row spans above 1 of the cells written, by column
};

// A row's cells in column order, with what its data line put into them.
class RowCells {
  public:
    RowCells(const FormatRow& format, const TableRow& row)
        : format_(format), row_(row), next_(row.data.begin()) {}
    size_t size() const { return format_.cells.size(); }
    // Column j's data (or none) and kind; columns must be asked for in increasing order.
    const CellData* data(size_t j) {
        while (next_ != row_.data.end() && next_->column < j)
            ++next_;
        return next_ != row_.data.end() && next_->column == j ? &*next_ : nullptr;
    }
    char kind(size_t j) {
        const CellData* d = data(j);
        return d && d->kind ? d->kind : format_.cells[j].kind;
    }

  private:
    const FormatRow& format_;
    const TableRow& row_;
    std::vector<CellData>::const_iterator next_;
};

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

// Reads format rows up to the line ending in a full stop into `formats`, and adds a table row
// for each of them to `rows`; returns the line after the format.
static char* parse_format(Converter& cv, char* l, std::vector<FormatRow>& formats,
                          std::vector<TableRow>& rows) {
    std::vector<std::vector<TableCell>> parsed(1, std::vector<TableCell>(1));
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
    for (std::vector<TableCell>& cells : parsed) {
        if (cells.size() > 1 && cells.back().kind == 0) cells.pop_back();
        if (cells.size() == 1 && cells[0].kind == 0) cells.clear();
        if (cells.empty()) continue;
        FormatRow f;
        // Data never turns a cell into S, so the column spans are the format's own: each S adds
        // one to the nearest cell before it that is not an S.
        for (size_t j = 0, owner = 0; j < cells.size(); ++j) {
            if (cells[j].kind == 'S') {
                f.has_span = true;
                if (j > 0) ++cells[owner].colspan;
            } else {
                owner = j;
                f.has_caret = f.has_caret || cells[j].kind == '^';
            }
        }
        f.cells = std::move(cells);
        rows.push_back({formats.size(), {}, {}});
        formats.push_back(std::move(f));
    }
    return l;
}

// Row spans, worked out from the last row up: a ^ cell adds its own span to the cell above it,
// and an S cell lends its span to the cell it belongs to. Only spans above 1 of cells that are
// written are kept.
static void settle_row_spans(const std::vector<FormatRow>& formats, std::vector<TableRow>& rows) {
    std::vector<int> below, here; // per column: the span a ^ cell of the row below passes up
    std::vector<char> kinds;
    bool below_any = false;
    for (size_t r = rows.size(); r-- > 0;) {
        TableRow& row = rows[r];
        const FormatRow& format = formats[row.format];
        bool caret = format.has_caret;
        for (const CellData& d : row.data)
            caret = caret || d.kind == '^';
        // A row that takes nothing from below and spans nothing has no span above 1, and
        // passes nothing up unless it holds a ^.
        if (!below_any && !format.has_span && !caret) continue;
        RowCells cells(format, row);
        here.assign(cells.size(), 0);
        bool here_any = false;
        kinds.resize(cells.size());
        for (size_t j = 0; j < cells.size(); ++j)
            kinds[j] = cells.kind(j);
        size_t owner = 0;
        int owner_span = 0; // 0: no cell to lend a span to yet
        for (size_t j = 0; j < cells.size(); ++j) {
            const int span = 1 + (below_any && j < below.size() ? below[j] : 0);
            const char kind = kinds[j];
            if (kind == '^') {
                here[j] = span;
                here_any = true;
            }
            if (kind == 'S') {
                if (owner_span) owner_span = std::max(owner_span, span);
                continue;
            }
            if (owner_span > 1 && kinds[owner] != '^') row.rows.emplace_back(owner, owner_span);
            owner = j;
            owner_span = span;
        }
        if (owner_span > 1 && kinds[owner] != '^') row.rows.emplace_back(owner, owner_span);
        below.swap(here);
        below_any = here_any;
    }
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
    std::vector<FormatRow> formats;
    std::vector<TableRow> rows;
    l = parse_format(*this, l, formats, rows);
    // A format without any column still gets one, so every data line has a home.
    if (rows.empty()) {
        FormatRow f;
        f.cells.emplace_back().kind = 'L';
        rows.push_back({0, {}, {}});
        formats.push_back(std::move(f));
    }
    auto widest = [&](size_t from) {
        size_t n = 0;
        for (size_t i = from; i < formats.size(); ++i)
            n = std::max(n, formats[i].cells.size());
        return n;
    };
    size_t cols = widest(0);
    size_t pattern = rows.back().format; // the last format row serves every further data line

    auto next_kept = [&](const FormatRow& f, size_t i) {
        while (i < f.cells.size() && f.cells[i].kind == 'S')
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
        // Captures start with room for a long line; a table keeps thousands of short cells.
        text.shrink_to_fit();
        return text;
    };

    size_t ri = 0;
    while (*l && !stopped) {
        if (*l == '.') {
            if (l[1] == 'T' && l[2] == '&') {
                rows.resize(ri);
                const size_t before = rows.size(), first_new = formats.size();
                l = parse_format(*this, past_line(l), formats, rows);
                if (rows.size() == before) rows.push_back({pattern, {}, {}});
                pattern = rows.back().format;
                cols = std::max(cols, widest(first_new));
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
            FormatRow rule;
            TableCell& cell = rule.cells.emplace_back();
            cell.kind = *l;
            cell.colspan = static_cast<int>(cols);
            rows.insert(rows.begin() + static_cast<long>(ri), TableRow{formats.size(), {}, {}});
            formats.push_back(std::move(rule));
            ++ri;
            l = past_line(l);
            continue;
        }
        TableRow& row = rows[ri];
        const FormatRow& format = formats[row.format];
        // What the data line puts into column ci; beyond the format's cells it goes nowhere.
        auto put = [&](size_t ci) -> CellData* {
            if (ci >= format.cells.size()) return nullptr;
            return &row.data.emplace_back(CellData{ci, 0, {}});
        };
        size_t ci = next_kept(format, 0);
        while (!stopped) {
            if ((*l == '_' || *l == '=') && (l[1] == o.tab || l[1] == '\n' || l[1] == 0)) {
                if (CellData* cell = put(ci)) cell->kind = *l;
                ++l;
            } else if (l[0] == 'T' && l[1] == '{') {
                // A text block runs to its T} line; without one it stops at the table's end.
                char* m = past_line(l);
                while (*m && !(m[0] == 'T' && m[1] == '}') && std::strncmp(m, ".TE", 3) != 0)
                    m = past_line(m);
                std::string text = fill(l + 2, m, false);
                if (CellData* cell = put(ci)) cell->contents = std::move(text);
                l = m[0] == 'T' && m[1] == '}' ? m + 2 : m;
            } else {
                char* q = l;
                while (*q && !((*q == o.tab || *q == '\n') && q[-1] != '\\'))
                    ++q;
                if (q - l == 2 && l[0] == '\\' && (l[1] == '_' || l[1] == '^')) {
                    if (CellData* cell = put(ci)) cell->kind = l[1];
                } else {
                    std::string text = fill(l, q, true);
                    if (CellData* cell = put(ci)) cell->contents = std::move(text);
                }
                l = q;
            }
            ci = next_kept(format, ci + 1);
            if (*l == o.tab && o.tab != '\n') {
                ++l;
                continue;
            }
            break;
        }
        if (*l == '\n') ++l;
        ++ri;
        if (ri >= rows.size()) rows.push_back({pattern, {}, {}});
    }
    if (ri > 0 && ri < rows.size()) rows.resize(ri);
    settle_row_spans(formats, rows);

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
    bool cut_warned = false;
    // Past the page's allowance for table output, a row ends after its last cell that holds
    // something of the page, and cells lose their padding: the empty cells of a wide format,
    // repeated for every data line, could otherwise grow the page without bound.
    auto over_allowance = [&] {
        if (table_output <= kMaxTableOutput) return false;
        if (!cut_warned) {
            err += "roffweb: table too large; its rows end after their last filled cell.\n";
            cut_warned = true;
        }
        return true;
    };
    auto put_out = [&](const std::string& text) {
        table_output += text.size();
        emit(text);
    };
    for (const TableRow& row : rows) {
        put_out("<TR VALIGN=top>");
        const FormatRow& format = formats[row.format];
        RowCells cells(format, row);
        // The last column that holds data or spans rows; every cell after it is the format's.
        size_t needed = 0;
        bool any_needed = false;
        if (!row.data.empty()) needed = row.data.back().column, any_needed = true;
        if (!row.rows.empty()) needed = std::max(needed, row.rows.back().first), any_needed = true;
        auto span = row.rows.begin();
        int spanned = 0;
        for (size_t j = 0; j < cells.size(); ++j) {
            const TableCell& cell = format.cells[j];
            const CellData* data = cells.data(j);
            const char kind = data && data->kind ? data->kind : cell.kind;
            int rowspan = 1;
            if (span != row.rows.end() && span->first == j) rowspan = (span++)->second;
            if (kind == 'S' || kind == '^') continue;
            int separation = cell.separation + (kind == 'N' ? 4 : 0);
            if (table_output > kMaxTableOutput) {
                if (!any_needed || j > needed) {
                    over_allowance();
                    break;
                }
                if (separation > 0 && over_allowance()) separation = 0;
            }
            std::string t = "<TD";
            if (kind == 'C') t += " ALIGN=center";
            if (kind == 'R' || kind == 'N') t += " ALIGN=right";
            if (!cell.top && rowspan > 1) t += " VALIGN=center";
            if (cell.colspan > 1) t += " COLSPAN=" + std::to_string(cell.colspan);
            if (rowspan > 1) t += " ROWSPAN=" + std::to_string(rowspan);
            t += ">";
            if (cell.size) t += change_size(cell.size);
            if (cell.font) t += change_font(static_cast<unsigned char>(cell.font));
            if (kind == '=')
                t += "<HR><HR>";
            else if (kind == '_')
                t += "<HR>";
            else if (data)
                t += data->contents;
            for (int i = 0; i < std::min(separation, kMaxRepeat); ++i)
                t += "&nbsp;";
            if (cell.font) t += change_font('R');
            if (cell.size) t += change_size(0);
            spanned += cell.colspan;
            if (spanned >= static_cast<int>(cols) && is_alpha(kind)) t += "<BR>";
            t += "</TD>";
            put_out(t);
        }
        put_out("</TR>\n");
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
