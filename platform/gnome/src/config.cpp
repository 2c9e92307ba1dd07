// Configuration keys: a cache of parsed INI files, written back on sync.
#include "gnome/config.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keys stay in file order, and a key written twice keeps both entries; lookup and set_raw act on
// the first match.
struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};

struct IniFile {
    std::vector<Section> sections;
    bool dirty = false;
};

// The state behind every call. Getters, setters and cleaners work on the cached IniFile and go to
// disk only to load a file at its first use; the sync calls are what write. A change therefore
// lives here alone until then. Both stores share the cache, as entries go by full file name.
struct ConfigState {
    std::map<std::string, IniFile> files; // by absolute file name
    std::map<std::string, mode_t> modes;  // file modes asked for by callers
    std::vector<std::string> prefixes;
};

ConfigState& state() {
    static ConfigState s;
    return s;
}

enum class Store { Normal, Private };

struct ParsedPath {
    std::string file;    // absolute
    std::string section; // may be empty (file-only path)
    std::string key;     // may be empty (section path)
    std::optional<std::string> def;
};

std::string home_dir() {
    const char* h = getenv("HOME");
    return h && *h ? h : g_get_home_dir();
}

std::string store_dir(Store store) {
    return home_dir() + (store == Store::Private ? "/.gnome_private" : "/.gnome");
}

// What a path names: a key ("/file/section/key"), a section ("/file/section/") or a file
// ("/file"). The file part may hold directories ("/panel.d/default/Applet_1/section/key").
enum class Kind { Key, Section, File };

// Keeps empty parts, which parse_path depends on: "a/" gives "a" and "", "a//b" has "" in the
// middle, and an empty string gives one empty part, so the result is never empty.
std::vector<std::string> split_components(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t slash = s.find('/', start);
        out.push_back(
            s.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// Reads a path from its right end, or returns nullopt if it does not fit the kind. As a key,
// "/panel.d/default/Applet_1/pos/x=5" sets "5" aside as the default, takes the last two parts as
// section "pos" and key "x", and joins the rest into "panel.d/default/Applet_1" below the store
// directory.
std::optional<ParsedPath> parse_path(std::string_view path, Store store, Kind kind = Kind::Key) {
    std::string full;
    // Any other path is glued to the last pushed prefix with no separator added, so the prefix
    // must bring its own slash: "/app/win/" and "width" give "/app/win/width".
    if (!path.empty() && (path[0] == '/' || path[0] == '='))
        full = path;
    else
        full = (state().prefixes.empty() ? std::string() : state().prefixes.back()) +
               std::string(path);
    ParsedPath p;
    std::string rest;
    bool absolute = false;
    if (!full.empty() && full[0] == '=') {
        size_t end = full.find('=', 1);
        p.file = full.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        rest = end == std::string::npos ? std::string() : full.substr(end + 1);
        if (p.file.empty() || p.file[0] != '/') return std::nullopt;
        absolute = true;
    } else if (!full.empty() && full[0] == '/') {
        rest = full;
    } else {
        return std::nullopt;
    }
    // Done before the split at slashes, as a default may hold '/' too. The first '=' counts, so
    // "/f/s/k=a=b" has the default "a=b".
    size_t eq = rest.find('=');
    if (eq != std::string::npos) {
        p.def = rest.substr(eq + 1);
        rest.resize(eq);
    }
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    std::vector<std::string> parts = split_components(rest);
    // The closing slash is optional for a section or a file. For a key it stays and gives an empty
    // key, which get_raw answers with the default and set_raw refuses.
    if (kind != Kind::Key && parts.size() > 1 && parts.back().empty()) parts.pop_back();
    size_t tail = kind == Kind::Key ? 2 : kind == Kind::Section ? 1 : 0;
    if (absolute) {
        // "=/file=/section/key": everything after the file is section and key, and nothing
        // more: "=/file=/Arg/x/" names no section (not "Arg").
        if (kind == Kind::File) return p;
        if (parts.size() > tail) return std::nullopt;
        p.section = parts[0];
        if (kind == Kind::Key) p.key = parts.size() > 1 ? parts[1] : std::string();
        return p;
    }
    if (parts.size() <= tail) return std::nullopt;
    std::string file;
    for (size_t i = 0; i + tail < parts.size(); ++i) {
        const std::string& c = parts[i];
        // Refusing these parts keeps the file below the store directory and stops "a//b" from
        // becoming a second cache entry for "a/b".
        if (c.empty() || c == "." || c == "..") return std::nullopt;
        file += (file.empty() ? "" : "/") + c;
    }
    p.file = store_dir(store) + "/" + file;
    if (tail >= 1) p.section = parts[parts.size() - tail];
    if (tail == 2) p.key = parts.back();
    return p;
}

void trim(std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A section whose name holds '/' or '=' cannot be named in a path (those end a path's section
// part): it is kept in its file, byte for byte, but never listed or looked up.
bool addressable_section(const std::string& name) {
    return name.find_first_of("/=") == std::string::npos;
}

Section* find_section(IniFile& f, const std::string& name) {
    for (auto& s : f.sections)
        if (s.name == name) return &s;
    return nullptr;
}

// A file that cannot be opened gives the same result as an empty one. Blank and comment lines are
// not stored, so write_file does not put them out again.
IniFile load_file(const std::string& name) {
    IniFile f;
    FILE* fp = fopen(name.c_str(), "r");
    if (!fp) return f;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    Section* current = nullptr;
    while ((n = getline(&line, &cap, fp)) >= 0) {
        std::string l(line, static_cast<size_t>(n));
        if (!l.empty() && l.back() == '\n') l.pop_back();
        std::string t = l;
        trim(t);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            std::string name =
                t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // A section given twice is one section.
            current = find_section(f, name);
            // An append can move the sections in memory, so the pointer is taken again from the
            // vector after each one.
            if (!current) {
                f.sections.push_back({name, {}});
                current = &f.sections.back();
            }
            continue;
        }
        size_t eq = l.find('=');
        if (!current || eq == std::string::npos) continue;
        std::string key = l.substr(0, eq);
        trim(key);
        // The value is everything after '=', spaces included: stored byte for byte.
        current->keys.emplace_back(key, l.substr(eq + 1));
    }
    free(line);
    fclose(fp);
    return f;
}

// Parses a file once and then answers from memory. A missing file is cached as empty, so one
// created later by another program is seen only after a drop. The reference survives the loading
// of other files, since map nodes do not move, but not a drop.
IniFile& file_for(const std::string& name) {
    auto& files = state().files;
    auto it = files.find(name);
    if (it == files.end()) it = files.emplace(name, load_file(name)).first;
    return it->second;
}

// The first of several equal keys wins. set_raw updates that same one, so a value just set is the
// value read back.
std::optional<std::string> lookup(const ParsedPath& p) {
    IniFile& f = file_for(p.file);
    Section* s = find_section(f, p.section);
    if (!s) return std::nullopt;
    for (auto& [k, v] : s->keys)
        if (k == p.key) return v;
    return std::nullopt;
}

// The "=default" of a path, also of one that names no key.
std::string path_default(std::string_view path) {
    // In "=/f=/s=3" the second '=' closes the file name, so the search for the default has to
    // start after it to find "3".
    size_t from = !path.empty() && path[0] == '=' ? path.find('=', 1) : 0;
    if (from == std::string_view::npos) return {};
    size_t eq = path.find('=', from + (path[0] == '=' ? 1 : 0));
    return eq == std::string_view::npos ? std::string() : std::string(path.substr(eq + 1));
}

// All getters come through here, and the typed ones parse the returned text, default or stored
// alike. *def becomes true when no stored value was found, even if the path gives no default; a
// stored empty value counts as found.
std::string get_raw(std::string_view path, Store store, bool* def, bool translated = false) {
    auto p = parse_path(path, store);
    // A failed parse returns no default with it, so path_default reads it from the raw path
    // instead.
    if (!p || p->key.empty()) {
        if (def) *def = true;
        return p ? p->def.value_or("") : path_default(path);
    }
    std::optional<std::string> v;
    if (translated) {
        // With LANG=de_DE, the key "Name" is tried as "Name[de_DE]", "Name[de]" and last, for "C",
        // as plain "Name".
        for (const auto& lang : gnome_i18n_get_language_list()) {
            ParsedPath q = *p;
            if (lang != "C") q.key += "[" + lang + "]";
            if ((v = lookup(q))) break;
        }
    } else {
        v = lookup(*p);
    }
    if (def) *def = !v.has_value();
    if (v) return *v;
    return p->def ? *p->def : std::string();
}

bool bad_text(std::string_view s) {
    return s.find_first_of("\n\r") != std::string_view::npos;
}

// A value ends at its line's newline and nowhere else: a carriage return read from a file (one
// written with CR LF line ends, or inside a value) is part of the value and is written back.
bool bad_value(std::string_view s) {
    return s.find('\n') != std::string_view::npos;
}

// The umask narrows what mkdir is given, and an existing directory keeps its old mode; force_mode
// sets the exact bits in both cases. No failure is reported: a missing directory makes the open in
// write_file fail.
void ensure_dir(const std::string& dir, mode_t mode, bool force_mode) {
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return;
    if (force_mode) chmod(dir.c_str(), mode);
}

bool set_raw(std::string_view path, Store store, std::string_view value,
             std::string_view lang = {}) {
    auto p = parse_path(path, store);
    if (!p || p->section.empty() || p->key.empty()) return false;
    // These would read back as something else: a newline starts a new line, ']' ends a header
    // early and '=' ends a key early. Checking before file_for means a refused call leaves the
    // cache as it was.
    if (bad_value(value) || bad_text(p->key) || bad_text(p->section) ||
        p->section.find(']') != std::string::npos || p->key.find('=') != std::string::npos)
        return false;
    if (!lang.empty()) p->key += "[" + std::string(lang) + "]";
    IniFile& f = file_for(p->file);
    Section* s = find_section(f, p->section);
    if (!s) {
        f.sections.push_back({p->section, {}});
        s = &f.sections.back();
    }
    f.dirty = true;
    for (auto& [k, v] : s->keys)
        if (k == p->key) {
            v = value;
            return true;
        }
    s->keys.emplace_back(p->key, std::string(value));
    return true;
}

bool is_private_path(const std::string& name) {
    return name.rfind(store_dir(Store::Private) + "/", 0) == 0;
}

// Writes a temporary file beside the target and renames it into place, so a reader finds either
// the old text or the whole new one. Any failure before that leaves the old file as it was.
bool write_file(const std::string& name, const IniFile& f) {
    bool is_private = is_private_path(name);
    // Secrets: the directory is closed before the first byte of a secret reaches the disk.
    std::string root = store_dir(is_private ? Store::Private : Store::Normal);
    if (name.rfind(root + "/", 0) == 0) {
        ensure_dir(root, is_private ? 0700 : 0755, is_private);
        // Files in subdirectories of a store ("panel.d/default/Applet_1").
        for (size_t slash = name.find('/', root.size() + 1); slash != std::string::npos;
             slash = name.find('/', slash + 1))
            ensure_dir(name.substr(0, slash), is_private ? 0700 : 0755, false);
    }
    // The later line wins: 0644 for a new file, the present bits of an existing one, which the
    // rename would otherwise lose, then a mode asked for by a caller, and 0600 for a private file
    // regardless.
    mode_t mode = 0644;
    struct stat st;
    if (stat(name.c_str(), &st) == 0) mode = st.st_mode & 07777;
    if (auto it = state().modes.find(name); it != state().modes.end()) mode = it->second;
    if (is_private) mode = 0600;
    std::string tmp = name + ".new";
    // Masking leaves the owner's bits only, 0644 becoming 0600, while the text is written. The
    // fchmod further down sets the full mode, which the umask does not cut.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 0600);
    if (fd < 0) return false;
    std::string text;
    for (const auto& s : f.sections) {
        text += "[" + s.name + "]\n";
        for (const auto& [k, v] : s.keys)
            text += k + "=" + v + "\n";
        text += "\n";
    }
    bool ok = true;
    // One write may take only part: if 4 of 10 bytes go out, the next starts at offset 4. A result
    // of 0 counts as failure, or the loop might never end.
    for (size_t off = 0; ok && off < text.size();) {
        ssize_t w = write(fd, text.data() + off, text.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            ok = false;
        else
            off += static_cast<size_t>(w);
    }
    // The calls stand left of "&& ok" so that they run even after a failure; a skipped close would
    // leak the descriptor. fsync precedes the rename so that the final name is not given to
    // unwritten data.
    ok = fchmod(fd, mode) == 0 && ok;
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(tmp.c_str(), name.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

bool sync_one(const std::string& name, IniFile& f) {
    // This test must come first: merely reading a missing file caches an IniFile without sections,
    // which would otherwise go on to the unlink. After a failure dirty stays set, so the next sync
    // tries again.
    if (!f.dirty) return true;
    if (f.sections.empty()) {
        // A cleaned file disappears rather than staying behind empty.
        if (unlink(name.c_str()) != 0 && errno != ENOENT) return false;
        f.dirty = false;
        return true;
    }
    if (!write_file(name, f)) return false;
    f.dirty = false;
    return true;
}

// A number beyond int (a hand-edited file) saturates rather than wrapping to a small value.
int parse_int(const std::string& s) {
    // Reading stops at the first character that is no digit: "12px" gives 12, and text without a
    // leading number gives 0.
    long v = strtol(s.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// The first letter decides for words such as "true" or "Yes". Anything else is read as a number,
// so "-1" is true while "on" and "false" give 0, hence false.
bool parse_bool(const std::string& s) {
    if (s.empty()) return false;
    char c = s[0];
    if (c == 't' || c == 'T' || c == 'y' || c == 'Y') return true;
    return parse_int(s) != 0;
}

// Gives the shortest text that reads back as the same double, 0.1 as "0.1", with a point in every
// locale. The getters match this with g_ascii_strtod, which ignores the locale too.
std::string format_float(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A key or section that is not found leaves dirty alone. Removing the last key keeps its empty
// section and so the file; removing the last section makes sync_one delete the file.
void clean(std::string_view path, Store store, bool whole_section) {
    auto p = parse_path(path, store, whole_section ? Kind::Section : Kind::Key);
    if (!p) return;
    IniFile& f = file_for(p->file);
    for (size_t i = 0; i < f.sections.size(); ++i) {
        if (f.sections[i].name != p->section) continue;
        if (whole_section) {
            f.sections.erase(f.sections.begin() + static_cast<long>(i));
            f.dirty = true;
            return;
        }
        auto& keys = f.sections[i].keys;
        for (size_t k = 0; k < keys.size(); ++k)
            if (keys[k].first == p->key) {
                keys.erase(keys.begin() + static_cast<long>(k));
                f.dirty = true;
                return;
            }
    }
}

} // namespace

std::string gnome_config_get_string(std::string_view path) {
    return get_raw(path, Store::Normal, nullptr);
}
std::string gnome_config_get_string_with_default(std::string_view path, bool* def) {
    return get_raw(path, Store::Normal, def);
}
std::string gnome_config_get_translated_string(std::string_view path) {
    return get_raw(path, Store::Normal, nullptr, true);
}
std::string gnome_config_get_translated_string_with_default(std::string_view path, bool* def) {
    return get_raw(path, Store::Normal, def, true);
}
int gnome_config_get_int(std::string_view path) {
    return parse_int(get_raw(path, Store::Normal, nullptr));
}
int gnome_config_get_int_with_default(std::string_view path, bool* def) {
    return parse_int(get_raw(path, Store::Normal, def));
}
bool gnome_config_get_bool(std::string_view path) {
    return parse_bool(get_raw(path, Store::Normal, nullptr));
}
bool gnome_config_get_bool_with_default(std::string_view path, bool* def) {
    return parse_bool(get_raw(path, Store::Normal, def));
}
double gnome_config_get_float(std::string_view path) {
    return g_ascii_strtod(get_raw(path, Store::Normal, nullptr).c_str(), nullptr);
}
double gnome_config_get_float_with_default(std::string_view path, bool* def) {
    return g_ascii_strtod(get_raw(path, Store::Normal, def).c_str(), nullptr);
}
std::vector<std::string> gnome_config_get_vector(std::string_view path) {
    return gnome_config_decode_vector(get_raw(path, Store::Normal, nullptr));
}
std::vector<std::string> gnome_config_get_vector_with_default(std::string_view path, bool* def) {
    return gnome_config_decode_vector(get_raw(path, Store::Normal, def));
}

bool gnome_config_set_string(std::string_view path, std::string_view value) {
    return set_raw(path, Store::Normal, value);
}
bool gnome_config_set_translated_string(std::string_view path, std::string_view value) {
    // The list always holds at least "C", so front() exists. It is the most specific name and the
    // first one a translated lookup tries, so the same locale reads this value back.
    std::string lang = gnome_i18n_get_language_list().front();
    return set_raw(path, Store::Normal, value,
                   lang == "C" ? std::string_view() : std::string_view(lang));
}
bool gnome_config_set_int(std::string_view path, int value) {
    return set_raw(path, Store::Normal, std::to_string(value));
}
bool gnome_config_set_bool(std::string_view path, bool value) {
    return set_raw(path, Store::Normal, value ? "true" : "false");
}
bool gnome_config_set_float(std::string_view path, double value) {
    return set_raw(path, Store::Normal, format_float(value));
}
bool gnome_config_set_vector(std::string_view path, const std::vector<std::string>& value) {
    return set_raw(path, Store::Normal, gnome_config_encode_vector(value));
}

std::string gnome_config_private_get_string(std::string_view path) {
    return get_raw(path, Store::Private, nullptr);
}
std::string gnome_config_private_get_string_with_default(std::string_view path, bool* def) {
    return get_raw(path, Store::Private, def);
}
int gnome_config_private_get_int(std::string_view path) {
    return parse_int(get_raw(path, Store::Private, nullptr));
}
bool gnome_config_private_get_bool(std::string_view path) {
    return parse_bool(get_raw(path, Store::Private, nullptr));
}
bool gnome_config_private_set_string(std::string_view path, std::string_view value) {
    return set_raw(path, Store::Private, value);
}
bool gnome_config_private_set_int(std::string_view path, int value) {
    return set_raw(path, Store::Private, std::to_string(value));
}
bool gnome_config_private_set_bool(std::string_view path, bool value) {
    return set_raw(path, Store::Private, value ? "true" : "false");
}
void gnome_config_private_clean_key(std::string_view path) {
    clean(path, Store::Private, false);
}
void gnome_config_private_clean_section(std::string_view path) {
    clean(path, Store::Private, true);
}

bool gnome_config_has_section(std::string_view path) {
    auto p = parse_path(path, Store::Normal, Kind::Section);
    return p && find_section(file_for(p->file), p->section) != nullptr;
}

std::vector<std::string> gnome_config_sections(std::string_view path) {
    std::vector<std::string> out;
    auto p = parse_path(path, Store::Normal, Kind::File);
    if (!p) return out;
    for (const auto& s : file_for(p->file).sections)
        if (addressable_section(s.name)) out.push_back(s.name);
    return out;
}

// Returns a copy with the keys as stored, so translations show up as entries of their own, such as
// "Name[de]".
std::vector<std::pair<std::string, std::string>>
gnome_config_section_contents(std::string_view path) {
    auto p = parse_path(path, Store::Normal, Kind::Section);
    if (!p) return {};
    Section* s = find_section(file_for(p->file), p->section);
    return s ? s->keys : std::vector<std::pair<std::string, std::string>>{};
}

void gnome_config_clean_key(std::string_view path) {
    clean(path, Store::Normal, false);
}
void gnome_config_clean_section(std::string_view path) {
    clean(path, Store::Normal, true);
}
void gnome_config_clean_file(std::string_view path) {
    auto p = parse_path(path, Store::Normal, Kind::File);
    if (!p) return;
    IniFile& f = file_for(p->file);
    f.sections.clear();
    f.dirty = true;
}

// Changes not yet synced are lost. Modes and prefixes stay, and the next access reads the disk
// again.
void gnome_config_drop_all() {
    state().files.clear();
}
void gnome_config_drop_file(std::string_view path) {
    auto p = parse_path(path, Store::Normal, Kind::File);
    if (p) state().files.erase(p->file);
}

// sync_one stands left of "&& ok", so one file's failure does not keep the others from being
// written.
bool gnome_config_sync() {
    bool ok = true;
    for (auto& [name, f] : state().files)
        ok = sync_one(name, f) && ok;
    return ok;
}

bool gnome_config_sync_file(std::string_view path) {
    auto p = parse_path(path, Store::Normal, Kind::File);
    if (!p) return false;
    auto it = state().files.find(p->file);
    return it == state().files.end() || sync_one(it->first, it->second);
}

// Only noted here and applied when write_file next writes the file. It does not set dirty, so a
// file with no other change keeps its present bits.
void gnome_config_set_file_mode(std::string_view path, mode_t mode) {
    if (auto p = parse_path(path, Store::Normal, Kind::File)) state().modes[p->file] = mode;
}

// Prefixes do not add up: only the last one pushed is used, so a nested one must be complete.
void gnome_config_push_prefix(std::string_view prefix) {
    state().prefixes.emplace_back(prefix);
}
void gnome_config_pop_prefix() {
    if (!state().prefixes.empty()) state().prefixes.pop_back();
}

std::vector<std::string> gnome_i18n_get_language_list() {
    std::vector<std::string> out;
    auto add = [&](const std::string& l) {
        if (l.empty() || l == "C" || l == "POSIX") return;
        for (const auto& o : out)
            if (o == l) return;
        out.push_back(l);
    };
    std::string spec;
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(var);
        if (v && *v) {
            spec = v;
            break;
        }
    }
    size_t start = 0;
    while (start <= spec.size()) {
        size_t colon = spec.find(':', start);
        std::string l =
            spec.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Most specific first: "de_DE.UTF-8@euro", "de_DE.UTF-8", "de_DE", "de".
        std::string base = l.substr(0, l.find('@'));
        add(l);
        // Where a part is missing, find returns npos, substr keeps the whole text and add drops
        // the repeat: "fr" is offered four times and stored once.
        add(base);
        add(base.substr(0, base.find('.')));
        add(base.substr(0, base.find('_')));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    out.push_back("C");
    return out;
}

std::string gnome_config_encode_vector(const std::vector<std::string>& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += ' ';
        for (char c : value[i]) {
            if (c == ' ' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out;
}

// Reverses gnome_config_encode_vector. Empty text means no elements, while two spaces in a row
// enclose an empty one: "a  b" gives "a", "" and "b".
std::vector<std::string> gnome_config_decode_vector(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            cur += text[++i];
        } else if (c == ' ') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}
