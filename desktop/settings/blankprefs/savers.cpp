// Description files, the display list, and the settings dialog made from a file's arguments.
#include <dirent.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libintl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "blankprefs.h"
#include "gnome/config.h"
#include "gnome/ui.h"

// Finds the description files, turns each into an entry with a row in the list, and builds a
// settings dialog from the entry's arguments. A description is read in two steps: the names and
// commands when the list is made, the arguments and stored argument string when the entry is first
// selected. The dialog's widgets start from stored values or the description's defaults, and each
// change refreshes that argument's text. Preview and OK write the values back and join the texts
// into one argument string. The state shared through blankprefs() holds the selected entry and
// owns the entries, whose addresses the rows and signal handlers keep.
#define _(s) gettext(s)

namespace {

// Tells an absent key from an empty one: the lookup sets def when the key is missing, so nullopt
// means absent, while a key present with no text comes back as an empty string.
std::optional<std::string> key_of(const std::string& path, bool translated = false) {
    bool def = false;
    std::string v = translated ? gnome_config_get_translated_string_with_default(path, &def)
                               : gnome_config_get_string_with_default(path, &def);
    if (def) return std::nullopt;
    return v;
}

// Settings are filed by the entry's raw name made fit for a section, not by the shortened text
// shown in the list. An entry without a name gets "/Screensaver/_/".
std::string display_prefix(const saver_entry& e) {
    return "/Screensaver/" + saver_section_name(e.Name.value_or("")) + "/";
}

std::string arg_path(const saver_entry& e, const saver_arg& a) {
    return display_prefix(e) + saver_arg_key(a.Name);
}

// What a description file says, as the widgets show it: valid text, and no line so long that
// the page or a dialog grows beyond the screen.
constexpr size_t LINE_CHARS = 200;
// The extended comment wraps over many lines in the dialog, so it gets a larger limit than the
// labels and titles that go through shown().
constexpr size_t COMMENT_CHARS = 2000;
std::string shown(const std::string& text) {
    return gnome_display_text(text, LINE_CHARS);
}

// Reading, storing and writing out a value must agree on its kind, so arg_text and
// store_screensaver_data both ask here, and the answer comes from the same parse that set up the
// scale.
bool is_integer_range(const saver_arg& a) {
    return parse_range(a.ValType.value_or("")).integer;
}

} // namespace

// These characters have a meaning in a config path or file: a slash parts section from key, an
// equals sign starts the default, brackets mark a section, and a line break ends the entry.
// "a/b=c" becomes "a_b_c". Empty, "." and ".." become "_", so the result is not empty.
std::string saver_key_name(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c == '/' || c == '=' || c == '[' || c == ']' || c == '\n' || c == '\r') c = '_';
    if (out == "." || out == ".." || out.empty()) out = "_";
    return out;
}

// The general settings live in the section "Default": a display of that name keeps its own
// settings beside them, not among them.
std::string saver_section_name(const std::string& display) {
    // The comparison is made on the cleaned name, the one that is really used as section, and it
    // is exact in case: "Default" gives "_Default", "default" stays as it is.
    std::string out = saver_key_name(display);
    return out == "Default" ? "_" + out : out;
}

// The display's argument string is stored under "ARGS" (and read under "args" too): an argument
// of either name, in any case, keeps its value beside it.
std::string saver_arg_key(const std::string& arg) {
    // Cleaned first, then compared without regard to case or locale: "Args" is stored as "_Args",
    // while "args2" is left alone.
    std::string out = saver_key_name(arg);
    return g_ascii_strcasecmp(out.c_str(), "args") == 0 ? "_" + out : out;
}

// The closing slash is part of the result, because callers append a file name or icon name
// directly.
std::string saver_data_dir() {
    return gnome_datadir() + "/prefhall/.data/";
}

// A directory that cannot be opened gives an empty list, so the display list then has just its two
// fixed rows.
std::vector<std::string> description_files(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* de = readdir(d)) {
        std::string n = de->d_name;
        if (n.empty() || n[0] == '.' || n.find(".desktop") == std::string::npos) continue;
        names.push_back(n);
    }
    closedir(d);
    // readdir gives no fixed order. The sort decides the order of the rows and also which files
    // are left out, since get_and_set_mode stops at the first one without a name. In byte order
    // "B.desktop" comes before "a.desktop".
    std::sort(names.begin(), names.end()); // byte order
    return names;
}

// Leaves args and arguments unfilled; init_screensaver_data reads those later, and an unset args
// is the sign that it has not run yet. Missing keys stay unset rather than failing, so the caller
// has to check Name.
std::unique_ptr<saver_entry> read_description(const std::string& path) {
    auto e = std::make_unique<saver_entry>();
    e->file = path;
    const std::string de = "=" + path + "=/Desktop Entry/";
    const std::string sd = "=" + path + "=/Screensaver Data/";
    e->TryExec = key_of(de + "TryExec");
    e->Name = key_of(de + "Name", true);
    e->WindowIdCommand = key_of(sd + "WindowIdCommand");
    e->RootCommand = key_of(sd + "RootCommand");
    e->Author = key_of(sd + "Author", true);
    e->ExtendedComment = key_of(sd + "ExtendedComment", true);
    e->Demo = key_of(sd + "Demo");
    // An absolute icon path is kept, any other is taken from the data directory. An empty Icon
    // counts as none, which also keeps the look at the first character valid.
    if (auto icon = key_of(sd + "Icon"); icon && !icon->empty())
        e->Icon = (*icon)[0] == '/' ? *icon : saver_data_dir() + *icon;
    return e;
}

// Takes one key of a section at a time, in any order, and keeps the best translation seen so far.
// A place is an index into the language list, lower being preferred. With languages "de", "C", the
// key "Label[de]" has place 0 and "Label" has place 1, so a plain "Label" arriving second does not
// replace the German one.
void apply_arg_key(saver_arg& a, const std::string& key, const std::string& value, int i,
                   const std::vector<std::string>& languages) {
    // The first key of a section resets the places to a value worse than the index of any language
    // in a list of up to 100, so that the first match is taken. Callers must therefore count i
    // from 0 for each section.
    if (i == 0) a.name_place = a.label_place = a.comment_place = a.left_place = a.right_place = 100;
    std::vector<std::string> langs = languages.empty() ? std::vector<std::string>{"C"} : languages;
    struct Localized {
        const char* key;
        std::optional<std::string>* field;
        int* place;
    };
    Localized localized[] = {{"Label", &a.Label, &a.label_place},
                             {"Comment", &a.Comment, &a.comment_place},
                             {"LeftLabel", &a.LeftLabel, &a.left_place},
                             {"RightLabel", &a.RightLabel, &a.right_place}};
    for (size_t j = 0; j < langs.size(); ++j) {
        const std::string& l = langs[j];
        std::string suffix = l == "C" || l == "POSIX" ? "" : "[" + l + "]";
        const int place = static_cast<int>(j);
        if (key == "Name" + suffix) {
            // The strict comparison means that of two keys with the same language the first wins.
            // The return comes either way, since the key has been recognised and needs no further
            // language.
            if (place < a.name_place) {
                a.Name = value;
                a.has_name = true;
                a.name_place = place;
            }
            return;
        }
        // These keys have no translations, so one look in the first round is enough. Unlike the
        // labels, a repeated key here overwrites the earlier value, and an unknown Type leaves the
        // type as it was.
        if (j == 0) {
            if (key == "Type") {
                static const std::pair<const char*, ArgType> types[] = {{"Entry", ArgType::Entry},
                                                                        {"LRange", ArgType::LRange},
                                                                        {"NRange", ArgType::NRange},
                                                                        {"Check", ArgType::Check},
                                                                        {"Color", ArgType::Color}};
                for (const auto& [n, t] : types)
                    if (value == n) a.type = t;
                return;
            }
            if (key == "ValType") return void(a.ValType = value);
            if (key == "Flag") return void(a.Flag = value);
            if (key == "Flag2") return void(a.Flag2 = value);
        }
        for (auto& loc : localized)
            if (key == loc.key + suffix) {
                if (place < *loc.place) {
                    *loc.field = value;
                    *loc.place = place;
                }
                return;
            }
    }
}

// Decides which arguments reach the dialog, and so what the widget code may rely on: it
// dereferences LeftLabel of a Check and ValType of a Color without asking. Only presence is
// tested, so an empty string passes. A section without a known Type is refused.
bool check_arg(const saver_arg& a) {
    switch (a.type) {
    case ArgType::Entry:
    case ArgType::NRange:
        return a.has_name && a.ValType && a.Flag;
    case ArgType::LRange:
        return a.has_name && a.ValType && a.Flag && a.LeftLabel && a.RightLabel;
    case ArgType::Check:
        return a.has_name && a.Flag && a.Flag2 && a.LeftLabel;
    case ArgType::Color:
        return a.has_name && a.ValType && a.Flag && a.Label;
    case ArgType::Unset:
        break;
    }
    return false;
}

namespace {

// Nine digits at most, so the largest value is 999999999, which fits a 32-bit long and int even
// after parse_range adds one. Signs and spaces are refused, and out is left untouched on failure.
bool parse_unsigned(const std::string& s, long& out) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = strtol(s.c_str(), nullptr, 10);
    return true;
}

// Strips one sign and leaves the rest to parse_unsigned, so "-5" gives -5, while a lone "-" or an
// empty string fails.
bool parse_signed(const std::string& s, long& out) {
    size_t start = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (!parse_unsigned(s.substr(start), out)) return false;
    if (s[0] == '-') out = -out;
    return true;
}

} // namespace

// For "I[1-10]=5" the dash is at 3 and the bracket at 6, which gives lo 1, hi 10 and the rest
// "=5". The result starts at 5 and runs from 1 to an upper bound of 11 with a page of 1, so the
// slider stops at 10.
RangeSpec parse_range(const std::string& v) {
    // "I[min-max]" or "I[min-max]=default"; anything malformed falls back to the real range.
    if (v.rfind("I[", 0) == 0) {
        size_t close = v.find(']');
        // The first dash after the bracket separates the bounds, so they must be unsigned: in
        // "I[-5-5]" the lower bound would be empty and the real range is used instead. Only the
        // default may carry a sign.
        size_t dash = v.find('-', 2);
        long lo = 0, hi = 0, def = 0;
        if (close != std::string::npos && dash != std::string::npos && dash < close &&
            parse_unsigned(v.substr(2, dash - 2), lo) &&
            parse_unsigned(v.substr(dash + 1, close - dash - 1), hi) && lo <= hi) {
            std::string rest = v.substr(close + 1);
            bool ok = true;
            // Without "=default" the range starts at its minimum. Text after the bracket that is
            // not "=" and a number makes the whole specification malformed.
            def = lo;
            if (!rest.empty()) ok = rest[0] == '=' && parse_signed(rest.substr(1), def);
            if (ok) {
                RangeSpec r;
                r.integer = true;
                r.value = static_cast<double>(def);
                r.lower = static_cast<double>(lo);
                r.upper = static_cast<double>(hi) + 1; // the page size keeps the scale at max
                r.step = r.page = r.page_size = 1;
                return r;
            }
        }
    }
    // The length alone chooses between the real ranges: up to one character gives 0 to 1 starting
    // at 0.5, anything longer gives 0 to 10 starting at 5.
    if (v.size() <= 1) return RangeSpec{false, 0.5, 0, 1, 0.1, 0.1, 0.1};
    return RangeSpec{false, 5, 0, 10, 1, 1, 1};
}

// Takes all that follows the first equals sign: "x=#ff0000" gives "#ff0000". Without one the
// result is empty, which does not parse as a colour, so the button starts black unless a colour is
// stored.
std::string color_default(const std::string& valtype) {
    size_t eq = valtype.find('=');
    return eq == std::string::npos ? std::string() : valtype.substr(eq + 1);
}

// Fills args and arguments. Run it only while the entry has no dialog open: the signal handlers
// hold pointers to the elements of arguments, and the list is emptied here.
void init_screensaver_data(saver_entry* e) {
    const std::string file = "=" + e->file + "=";
    std::string flags = gnome_config_get_string(file + "/Screensaver Data/DefaultFlags");
    // The string used when nothing is stored: TryExec "foo" with DefaultFlags "-root" gives "foo
    // -root".
    std::string def = e->TryExec.value_or("") + " " + flags;
    // Written as ARGS, read as args: the store matches key names exactly, so both are looked up,
    // the written one first.
    bool missing = false;
    std::string args = gnome_config_get_string_with_default(display_prefix(*e) + "ARGS", &missing);
    // The missing flag is tested, not the text, so a stored empty string is respected and does not
    // bring back the defaults.
    if (missing) {
        std::string path = display_prefix(*e) + "args";
        bool lower_missing = false;
        args = gnome_config_get_string_with_default(path, &lower_missing);
        if (lower_missing) args = def;
    }
    e->args = args;
    gnome_config_drop_file(file); // read the description afresh
    e->arguments.clear();
    std::vector<std::string> langs = gnome_i18n_get_language_list();
    for (const auto& section : gnome_config_sections(file)) {
        if (section.rfind("Arg", 0) != 0) continue;
        saver_arg a;
        int i = 0;
        for (const auto& [k, v] : gnome_config_section_contents(file + "/" + section + "/"))
            apply_arg_key(a, k, v, i++, langs);
        // Arguments go in at the front, so the dialog and the argument string have them in the
        // reverse of the order in which the sections were listed.
        if (check_arg(a)) e->arguments.push_front(std::move(a));
    }
}

// Code that changes widgets or the selection itself can set ignore_changes around it, so that the
// capplet does not take this for a change by the user.
void report_change() {
    Blankprefs& b = blankprefs();
    if (!b.ignore_changes && b.capplet)
        capplet_widget_state_changed(CAPPLET_WIDGET(b.capplet), TRUE);
}

// ---- the display list ----

namespace {

void set_setup_label(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(blankprefs().setup_label), text.c_str());
}

} // namespace

// A null entry stands for no screensaver. Without force, choosing the current entry again does
// nothing, so its preview is not started anew.
void select_entry(saver_entry* e, bool force) {
    Blankprefs& b = blankprefs();
    if (e == b.sd && !force) return;
    if (!e) {
        b.screensaver.reset();
        b.sd = nullptr;
        set_setup_label(_("Settings..."));
        gtk_widget_set_sensitive(b.setup_button, FALSE);
        launch_miniview(nullptr);
        return;
    }
    b.sd = e;
    b.screensaver = e->Name;
    if (e == &b.random_entry) {
        set_setup_label(_("Random Settings"));
        gtk_widget_set_sensitive(b.setup_button, FALSE);
    } else {
        // The arguments are read at the first selection only, as args is set from then on. This
        // has to come before the button is updated below, which depends on whether there are any
        // arguments.
        if (!e->args) init_screensaver_data(e);
        char* label = g_strdup_printf(_("%s Settings..."), shown(*e->Name).c_str());
        set_setup_label(label);
        g_free(label);
        // The button stays off for a display with nothing to set, and while its dialog is open, so
        // that it cannot get a second one.
        gtk_widget_set_sensitive(b.setup_button, !e->arguments.empty() && !e->dialog);
    }
    launch_miniview(e);
}

// The change is reported before the selection is compared, so even a click on the current row
// counts. Row 0 carries null data, which select_entry takes as no screensaver.
void list_click_callback(GtkWidget* list, gint row, gint, GdkEventButton*, gpointer) {
    report_change();
    select_entry(static_cast<saver_entry*>(gtk_clist_get_row_data(GTK_CLIST(list), row)), false);
}

// The first call builds the list and selects the row for b.screensaver, so that and the setup
// button must be ready before it. Later calls keep the list and move the selection to the stored
// mode; a name that matches no row leaves the selection where it is.
GtkWidget* get_and_set_mode() {
    Blankprefs& b = blankprefs();
    if (b.list) {
        bool def = false;
        std::string mode = gnome_config_get_string_with_default(
            std::string("/Screensaver/Default/mode=") + random_screensaver, &def);
        int row = -1;
        if (def || mode == random_screensaver)
            row = 1;
        else if (mode == "NONE")
            row = 0;
        else
            // By the entries' names: a row shows its name as text a widget can take.
            for (int r = 2; r < GTK_CLIST(b.list)->rows && row < 0; ++r) {
                auto* e = static_cast<saver_entry*>(gtk_clist_get_row_data(GTK_CLIST(b.list), r));
                if (e && e->Name == mode) row = r;
            }
        if (row >= 0) {
            // The handler is connected by now, so this runs list_click_callback and with it
            // select_entry and report_change. A caller that wants no change reported must set
            // ignore_changes first.
            gtk_clist_select_row(GTK_CLIST(b.list), row, 0);
            gtk_clist_moveto(GTK_CLIST(b.list), row, -1, 0.5, 0);
        }
        return b.list_window;
    }
    b.list_window = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(b.list_window), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    b.list = gtk_clist_new(1);
    gtk_clist_set_column_auto_resize(GTK_CLIST(b.list), 0, TRUE);
    gtk_clist_set_selection_mode(GTK_CLIST(b.list), GTK_SELECTION_BROWSE);
    gtk_container_add(GTK_CONTAINER(b.list_window), b.list);

    // The row copies its text but keeps the bare entry pointer. That pointer stays valid while
    // b.entries owns the entry, since growing that container moves the owners, not the entries.
    auto append = [&](const std::string& name, saver_entry* e) {
        const std::string text = shown(name);
        gchar* row[] = {const_cast<gchar*>(text.c_str())};
        int r = gtk_clist_append(GTK_CLIST(b.list), row);
        gtk_clist_set_row_data(GTK_CLIST(b.list), r, e);
        return r;
    };
    // These two must stay rows 0 and 1: the branch above selects them by number and starts its
    // search for named displays at row 2.
    append(_("No Screensaver"), nullptr);
    append(_("Random Screensaver"), &b.random_entry);
    b.remembered_row = 0;
    if (b.screensaver == random_screensaver) {
        b.sd = &b.random_entry;
        b.remembered_row = 1;
        gtk_widget_set_sensitive(b.setup_button, FALSE);
    } else if (b.screensaver == "NONE") {
        b.sd = nullptr;
        gtk_widget_set_sensitive(b.setup_button, FALSE);
    }
    const std::string dir = saver_data_dir();
    for (const auto& name : description_files(dir)) {
        std::unique_ptr<saver_entry> owned = read_description(dir + name);
        // A file without a name ends the list: it and the files after it are not shown.
        if (!owned->Name) {
            fprintf(stderr,
                    "blankprefs: %s%s has no Name (or cannot be read): it and the description "
                    "files after it are not listed\n",
                    dir.c_str(), name.c_str());
            break;
        }
        saver_entry* e = owned.get();
        b.entries.push_back(std::move(owned));
        int r = append(*e->Name, e);
        // With two files of the same name the first is selected, because b.sd is set after it. The
        // test also keeps the random entry selected once it has been chosen above.
        if (b.screensaver && *b.screensaver == *e->Name && !b.sd) {
            b.sd = e;
            init_screensaver_data(e);
            b.remembered_row = r;
            if (e->arguments.empty()) gtk_widget_set_sensitive(b.setup_button, FALSE);
        }
    }
    if (b.remembered_row != 0) gtk_clist_select_row(GTK_CLIST(b.list), b.remembered_row, 0);
    // Connected after the initial selection, so that opening the page neither reports a change nor
    // starts a preview from here.
    g_signal_connect(b.list, "select_row", G_CALLBACK(list_click_callback), nullptr);
    return b.list_window;
}

// ---- the settings dialog ----

namespace {

// Updates just this argument's text. The entry's args and the stored settings stay as they were
// until store_screensaver_data runs.
void rebuild_text(saver_arg& a) {
    a.text = arg_text(a);
    report_change();
}

void entry_changed(GtkEditable*, gpointer p) {
    rebuild_text(*static_cast<saver_arg*>(p));
}
void range_changed(GtkAdjustment*, gpointer p) {
    rebuild_text(*static_cast<saver_arg*>(p));
}
void check_toggled(GtkToggleButton*, gpointer p) {
    rebuild_text(*static_cast<saver_arg*>(p));
}
void color_set(GtkColorButton*, gpointer p) {
    rebuild_text(*static_cast<saver_arg*>(p));
}

// Dereferences the text, so the caller must check that the label is there.
GtkWidget* side_label(const std::optional<std::string>& text) {
    GtkWidget* align = gtk_alignment_new(0.5, 1.0, 0, 0);
    gtk_container_add(GTK_CONTAINER(align), gtk_label_new(shown(*text).c_str()));
    return align;
}

} // namespace

// Reads the live widget, so it may be called only between the making of the widget and
// forget_dialog. Flag "-count" at 7 gives "-count 7", a real 0.5 after "-speed" gives "-speed
// 0.500000", and a Check gives Flag when on and Flag2 when off.
std::string arg_text(const saver_arg& a) {
    const std::string flag = a.Flag.value_or("");
    switch (a.type) {
    case ArgType::Entry:
        return flag + " \"" + gtk_entry_get_text(GTK_ENTRY(a.widget)) + "\"";
    case ArgType::LRange:
    case ArgType::NRange: {
        double v = gtk_range_get_value(GTK_RANGE(a.widget));
        char buf[64];
        if (is_integer_range(a))
            snprintf(buf, sizeof buf, " %d", static_cast<int>(std::trunc(v)));
        else {
            // Displays read their options the C way, whatever the user's locale says.
            buf[0] = ' ';
            g_ascii_formatd(buf + 1, sizeof buf - 1, "%f", v);
        }
        return flag + buf;
    }
    case ArgType::Check:
        return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a.widget)) ? flag
                                                                         : a.Flag2.value_or("");
    case ArgType::Color: {
        GdkColor c;
        gtk_color_button_get_color(GTK_COLOR_BUTTON(a.widget), &c);
        char buf[16];
        // Colour channels have 16 bits and the text wants 8, so the high byte is taken: 0xffff
        // becomes ff and 0x8000 becomes 80.
        snprintf(buf, sizeof buf, "#%02x%02x%02x", c.red >> 8, c.green >> 8, c.blue >> 8);
        return flag + " " + buf;
    }
    case ArgType::Unset:
        break;
    }
    return {};
}

// Starts from TryExec alone: DefaultFlags are not added, so once settings are stored the
// arguments' own texts take their place. Empty texts, such as an empty Flag2, are skipped so that
// they leave no extra space.
std::string build_argument_string(const saver_entry& e) {
    std::string s = e.TryExec.value_or("");
    for (const auto& a : e.arguments)
        if (!a.text.empty()) s += " " + a.text;
    return s;
}

// Each widget is filled from the stored value, or from the default put after "=" in the path. The
// text is computed and the signal connected only after that, so filling a widget reports no
// change. The handlers get the address of the argument, which must not move while the widgets
// exist.
GtkWidget* get_screensaver_widget(saver_entry* e) {
    GtkWidget* vbox = gtk_vbox_new(FALSE, 8);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 4);
    for (auto& a : e->arguments) {
        const std::string path = arg_path(*e, a);
        GtkWidget* hbox = gtk_hbox_new(FALSE, 4);
        gtk_container_set_border_width(GTK_CONTAINER(hbox), 4);
        switch (a.type) {
        case ArgType::Entry: {
            if (a.LeftLabel)
                gtk_box_pack_start(GTK_BOX(hbox), gtk_label_new(shown(*a.LeftLabel).c_str()),
                                   FALSE, FALSE, 0);
            a.widget = gtk_entry_new();
            std::string v = gnome_config_get_string(path + "=" + a.ValType.value_or(""));
            gtk_entry_set_text(GTK_ENTRY(a.widget), gnome_display_text(v).c_str());
            gtk_box_pack_start(GTK_BOX(hbox), a.widget, TRUE, TRUE, 0);
            if (a.RightLabel)
                gtk_box_pack_start(GTK_BOX(hbox), gtk_label_new(shown(*a.RightLabel).c_str()),
                                   FALSE, FALSE, 0);
            a.text = arg_text(a);
            g_signal_connect(a.widget, "changed", G_CALLBACK(entry_changed), &a);
            break;
        }
        case ArgType::LRange:
        case ArgType::NRange: {
            RangeSpec r = parse_range(a.ValType.value_or(""));
            char def[64];
            if (r.integer)
                snprintf(def, sizeof def, "%.0f", r.value);
            else
                g_ascii_formatd(def, sizeof def, "%g", r.value); // read back the C way
            double value = r.integer ? gnome_config_get_int(path + "=" + def)
                                     : gnome_config_get_float(path + "=" + def);
            GtkObject* adj =
                gtk_adjustment_new(value, r.lower, r.upper, r.step, r.page, r.page_size);
            if (a.LeftLabel)
                gtk_box_pack_start(GTK_BOX(hbox), side_label(a.LeftLabel), FALSE, FALSE, 0);
            a.widget = gtk_hscale_new(GTK_ADJUSTMENT(adj));
            if (r.integer) gtk_scale_set_digits(GTK_SCALE(a.widget), 0);
            // An NRange shows its number; an LRange relies on its two side labels, which check_arg
            // requires for that type.
            gtk_scale_set_draw_value(GTK_SCALE(a.widget), a.type == ArgType::NRange);
            gtk_box_pack_start(GTK_BOX(hbox), a.widget, TRUE, TRUE, 0);
            if (a.RightLabel)
                gtk_box_pack_start(GTK_BOX(hbox), side_label(a.RightLabel), FALSE, FALSE, 0);
            a.text = arg_text(a);
            g_signal_connect(adj, "value_changed", G_CALLBACK(range_changed), &a);
            break;
        }
        case ArgType::Check: {
            a.widget = gtk_check_button_new_with_label(shown(*a.LeftLabel).c_str());
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(a.widget),
                                         gnome_config_get_bool(path + "=false"));
            gtk_box_pack_start(GTK_BOX(hbox), a.widget, TRUE, TRUE, 0);
            a.text = arg_text(a);
            g_signal_connect(a.widget, "toggled", G_CALLBACK(check_toggled), &a);
            break;
        }
        case ArgType::Color: {
            std::string v = gnome_config_get_string(path + "=" + color_default(*a.ValType));
            GdkColor c{};
            // A stored or default colour that cannot be parsed becomes black, whatever the failed
            // parse may have left in c.
            if (!gdk_color_parse(v.c_str(), &c)) c = GdkColor{};
            a.widget = gtk_color_button_new_with_color(&c);
            GtkWidget* align = gtk_alignment_new(0.5, 1.0, 0.25, 1.0);
            gtk_container_add(GTK_CONTAINER(align), a.widget);
            gtk_box_pack_start(GTK_BOX(hbox), align, TRUE, TRUE, 0);
            a.text = arg_text(a);
            g_signal_connect(a.widget, "color-set", G_CALLBACK(color_set), &a);
            break;
        }
        case ArgType::Unset:
            break;
        }
        if (a.Label) {
            GtkWidget* frame = gtk_frame_new(shown(*a.Label).c_str());
            gtk_container_add(GTK_CONTAINER(frame), hbox);
            gtk_box_pack_start(GTK_BOX(vbox), frame, FALSE, FALSE, 0);
        } else {
            gtk_box_pack_start(GTK_BOX(vbox), hbox, FALSE, FALSE, 0);
        }
    }
    return vbox;
}

// Meant to run while the dialog is open. Arguments without a widget are skipped and keep the text
// of their last dialog; if none was ever built, the string stored at the end is TryExec alone.
void store_screensaver_data(saver_entry* e) {
    if (!e) return;
    for (auto& a : e->arguments) {
        if (!a.widget) continue;
        const std::string path = arg_path(*e, a);
        switch (a.type) {
        case ArgType::Entry:
            gnome_config_set_string(path, gtk_entry_get_text(GTK_ENTRY(a.widget)));
            break;
        case ArgType::LRange:
        case ArgType::NRange: {
            double v = gtk_range_get_value(GTK_RANGE(a.widget));
            // Must make the same choice as the reading side, which uses the integer getter for
            // integer ranges and the float getter for the rest.
            if (is_integer_range(a))
                gnome_config_set_int(path, static_cast<int>(std::trunc(v)));
            else
                gnome_config_set_float(path, v);
            break;
        }
        case ArgType::Check:
            gnome_config_set_bool(path, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a.widget)));
            break;
        case ArgType::Color: {
            GdkColor c;
            gtk_color_button_get_color(GTK_COLOR_BUTTON(a.widget), &c);
            char buf[16];
            snprintf(buf, sizeof buf, "#%02x%02x%02x", c.red >> 8, c.green >> 8, c.blue >> 8);
            gnome_config_set_string(path, buf);
            break;
        }
        case ArgType::Unset:
            break;
        }
        a.text = arg_text(a);
    }
    // Built after the loop, when all texts match the widgets. The new string replaces the one
    // init_screensaver_data had read, and is what that function finds under ARGS next time.
    e->args = build_argument_string(*e);
    gnome_config_set_string(display_prefix(*e) + "ARGS", *e->args);
}

namespace {

// Clears the pointers to widgets that are going away, so that a later store skips them; the texts
// remain. The button is turned on only if this entry is still the selected one, as it belongs to
// the selection.
void forget_dialog(saver_entry* e) {
    Blankprefs& b = blankprefs();
    e->dialog = nullptr;
    for (auto& a : e->arguments)
        a.widget = nullptr;
    if (e == b.sd) gtk_widget_set_sensitive(b.setup_button, TRUE);
}

void dialog_callback(GtkDialog* dialog, gint button, gpointer p) {
    auto* e = static_cast<saver_entry*>(p);
    // 0 is Preview and 1 is OK, as given in make_dialog. Any other response, such as closing the
    // window, stores nothing and leaves the cleaning up to dialog_destroy_callback.
    if (button != 0 && button != 1) return;
    store_screensaver_data(e);
    if (button == 0) {
        full_screen_preview(e);
    } else {
        // Done before the destroy, which clears e->dialog, so the destroy handler finds no match
        // and does not repeat the work.
        forget_dialog(e);
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }
}

void dialog_destroy_callback(GtkWidget* dialog, gpointer p) {
    auto* e = static_cast<saver_entry*>(p);
    // Covers a dialog closed without OK. The comparison leaves the entry alone if it has been
    // cleared already or has another dialog.
    if (e->dialog == dialog) forget_dialog(e);
}

} // namespace

GtkWidget* make_dialog(saver_entry* e) {
    Blankprefs& b = blankprefs();
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), shown(e->Name.value_or("")).c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), _("Preview"), 0);
    gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_OK, 1);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
    if (b.capplet) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(b.capplet));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);

    GtkWidget* hbox = gtk_hbox_new(FALSE, 8);
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), hbox, TRUE, TRUE, 4);
    GtkWidget* left = gtk_vbox_new(FALSE, 8);
    gtk_box_pack_start(GTK_BOX(hbox), left, FALSE, FALSE, 0);
    if (e->Icon) {
        // A picture that cannot be loaded is left out without a message. The image widget holds
        // its own reference, so the one from loading is given up below.
        if (GdkPixbuf* pic = gdk_pixbuf_new_from_file(e->Icon->c_str(), nullptr)) {
            GtkWidget* frame = gtk_frame_new(nullptr);
            gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
            GtkWidget* align = gtk_alignment_new(0.5, 0.5, 0, 0);
            gtk_container_add(GTK_CONTAINER(align), gtk_image_new_from_pixbuf(pic));
            g_object_unref(pic);
            gtk_container_add(GTK_CONTAINER(frame), align);
            gtk_box_pack_start(GTK_BOX(left), frame, TRUE, TRUE, 0);
        }
    }
    GtkWidget* about = gtk_frame_new(_("About:"));
    gtk_box_pack_end(GTK_BOX(left), about, FALSE, FALSE, 0);
    GtkWidget* about_box = gtk_vbox_new(FALSE, 4);
    gtk_container_set_border_width(GTK_CONTAINER(about_box), 4);
    gtk_container_add(GTK_CONTAINER(about), about_box);
    if (e->Author) {
        GtkWidget* row = gtk_hbox_new(FALSE, 4);
        gtk_box_pack_start(GTK_BOX(row), gtk_label_new(_("Author:")), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), gtk_label_new(shown(*e->Author).c_str()), FALSE, FALSE,
                           0);
        gtk_box_pack_start(GTK_BOX(about_box), row, FALSE, FALSE, 0);
    } else {
        gtk_box_pack_start(GTK_BOX(about_box), gtk_label_new(_("Author: UNKNOWN")), FALSE, FALSE,
                           0);
    }
    if (e->ExtendedComment) {
        GtkWidget* comment =
            gtk_label_new(gnome_display_text(*e->ExtendedComment, COMMENT_CHARS).c_str());
        gtk_label_set_justify(GTK_LABEL(comment), GTK_JUSTIFY_LEFT);
        gtk_label_set_line_wrap(GTK_LABEL(comment), TRUE);
        // A word longer than the line is broken too, so that no text widens the dialog.
        gtk_label_set_line_wrap_mode(GTK_LABEL(comment), PANGO_WRAP_WORD_CHAR);
        gtk_box_pack_start(GTK_BOX(about_box), comment, FALSE, FALSE, 0);
    }
    GtkWidget* settings = gtk_frame_new(_("Settings"));
    gtk_container_add(GTK_CONTAINER(settings), get_screensaver_widget(e));
    gtk_box_pack_start(GTK_BOX(hbox), settings, TRUE, TRUE, 0);

    // Marks the entry as having a dialog, which select_entry and setup_callback check, and gives
    // the destroy handler something to compare with.
    e->dialog = dialog;
    g_signal_connect(dialog, "response", G_CALLBACK(dialog_callback), e);
    g_signal_connect(dialog, "destroy", G_CALLBACK(dialog_destroy_callback), e);
    gtk_widget_show_all(dialog);
    return dialog;
}

// Does nothing without a selected display, for the random entry, or when the dialog is already
// open. The button is turned off first and comes back through forget_dialog.
void setup_callback(GtkWidget*, gpointer) {
    Blankprefs& b = blankprefs();
    if (!b.sd || b.sd == &b.random_entry || b.sd->dialog) return;
    gtk_widget_set_sensitive(b.setup_button, FALSE);
    make_dialog(b.sd);
}
