// The item list: packets from the window manager, icon-file rules and sorting.
#include <algorithm>
#include <cstring>

#include "iconbox.h"
#include "wmlib/shade.h"

namespace iconbox {

namespace {

// A text that has not arrived becomes a null pointer here, where OrEmpty below turns it into an
// empty string so that two texts can always be compared.
const char* Text(const std::optional<std::string>& s) {
    return s ? s->c_str() : nullptr;
}
const std::string& OrEmpty(const std::optional<std::string>& s) {
    // Static, because the function hands out a reference that must outlive the call.
    static const std::string empty;
    return s ? *s : empty;
}

int Sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// Orders two keys where either may be marked as absent. An absent key sorts before a present one
// (a absent, b present gives -1), and two absent ones give 0, so that CompareItems goes on to the
// icon names.
int ByKeyWithBit(const std::optional<std::string>& a, const std::optional<std::string>& b,
                 bool a_without, bool b_without) {
    if (a_without || b_without) return a_without && b_without ? 0 : a_without ? -1 : 1;
    return Sign(OrEmpty(a).compare(OrEmpty(b)));
}

// Tells a window whose class or resource name really is the placeholder word from one that has no
// class hint at all. Xlib allocates both strings, so they are freed here even though just their
// existence matters.
bool HasClassHint(Display* display, Window w) {
    if (!display) return false;
    XClassHint hint{};
    if (!XGetClassHint(display, w, &hint)) return false;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return true;
}

// Everything the box shows follows the list: sizes, places, mapping and the bars.
void Rebuild(IconBox& box) {
    // The order matters: the area size follows from shown_count, MoveResizeArea clamps the scroll
    // offset to that size, cells counted from the right or bottom edge need the new size, and the
    // bars show the clamped offset. Callers therefore update shown_count first.
    ComputeAreaSize(box);
    MoveResizeArea(box);
    PlaceItems(box);
    DrawScrollBars(box);
}

void MapItem(IconBox& box, IconItem& item, bool map) {
    for (Window w : {item.icon_window, item.label_window}) {
        // A handle is zero while the item's windows have not been created, and the icon window
        // stays zero when only labels are shown.
        if (!w) continue;
        if (map)
            XMapWindow(box.display, w);
        else
            XUnmapWindow(box.display, w);
    }
}

// Enters a window in the list without creating anything on the screen. Its label and icon windows
// come later, at the end of the window list or, once the list is shown, when its resource name
// arrives.
void AddWindow(IconBox& box, const BriskWord* body) {
    const Window id = body[0];
    const BriskWord flags = body[8];
    if (id == box.main || !(flags & FlagNoIcon) || (flags & FlagTransient)) return;
    if (FindItem(box, id)) return;
    // A window that serves as the icon of a client already in the box is part of that client's
    // item and gets no item of its own.
    for (const auto& i : box.items)
        if (i->hints && (i->hints->flags & IconWindowHint) && i->hints->icon_window == id) return;
    auto item = std::make_unique<IconItem>();
    item->id = id;
    // The desk is read as a signed 32-bit number, so a word of 0xFFFFFFFF means desk -1.
    item->desk = static_cast<int32_t>(body[7]);
    // The item starts out as owner of its icon window. LoadItemIcon clears the bit when it takes
    // over a client's window, and the release code goes by it to choose between destroying and
    // giving back.
    item->wflags = flags | OwnIconWindow;
    box.items.push_back(std::move(item));
    // shown_count must equal the number of items for which IsShown holds. Each change of an item's
    // desk, its sticky flag, the current desk or the list has to keep it so, since the area size
    // is computed from it.
    if (IsShown(box, *box.items.back())) ++box.shown_count;
    if (box.list_shown) {
        ComputeAreaSize(box);
        MoveResizeArea(box);
    }
}

void ConfigureWindow(IconBox& box, const BriskWord* body) {
    // Until the list has been shown, a configure packet counts as an announcement of the window;
    // AddWindow ignores it if the window is already known.
    if (!box.list_shown) {
        AddWindow(box, body);
        return;
    }
    if (!box.s.per_desk) return;
    IconItem* item = FindItem(box, body[0]);
    if (!item) return;
    const int desk = static_cast<int32_t>(body[7]);
    const bool was_shown = IsShown(box, *item);
    // Covers an item that stays on its desk and one that was sticky until now. For example, a
    // sticky item stored with desk 0 that loses the flag on desk 2, while the box shows desk 0,
    // takes desk 2, stops being shown, lowers the count by one and is unmapped.
    if (desk == item->desk || (item->wflags & FlagSticky)) {
        const bool sticky = body[8] & FlagSticky;
        // Has to come before the flag is replaced, because it tests the old one. While an item
        // stays sticky its stored desk is left alone.
        if (!sticky && (item->wflags & FlagSticky)) item->desk = desk;
        item->wflags = (item->wflags & ~FlagSticky) | (sticky ? FlagSticky : 0);
        const bool now_shown = IsShown(box, *item);
        if (was_shown != now_shown) {
            box.shown_count += now_shown ? 1 : -1;
            Rebuild(box);
            MapItem(box, *item, now_shown);
        }
        return;
    }
    const int old_desk = item->desk;
    item->desk = desk;
    // The item was hidden before and is hidden now, so storing its desk is enough.
    if (old_desk != box.desk && desk != box.desk) return;
    const bool now_shown = IsShown(box, *item);
    if (was_shown != now_shown) box.shown_count += now_shown ? 1 : -1;
    // Sorting puts hidden items before shown ones, so an item that arrives on the current desk has
    // to find its new place. One that leaves does not change the order of those that stay in view.
    if (box.s.sort != SortKey::NoSort && desk == box.desk) SortItems(box);
    Rebuild(box);
    MapItem(box, *item, now_shown);
}

void SetText(IconBox& box, IconItem& item, unsigned long type, const char* text) {
    switch (type) {
    case PktWindowName:
        item.window_name = text;
        break;
    case PktIconName:
        item.icon_name = text;
        break;
    case PktResClass:
        item.res_class = text;
        // The placeholder word may also be a real class name, so the server is asked whether a
        // class hint exists. The round trip is made just when the box sorts by this key, as the
        // flag is read nowhere but in that comparison.
        if (box.s.sort == SortKey::ResClass && std::strcmp(text, "NoClass") == 0 &&
            !HasClassHint(box.display, item.id))
            item.iflags |= ItemNoClass;
        break;
    case PktResName:
        item.res_name = text;
        if (box.s.sort == SortKey::ResName && std::strcmp(text, "NoResource") == 0 &&
            !HasClassHint(box.display, item.id))
            item.iflags |= ItemNoResource;
        break;
    case PktIconFile:
        // A file chosen by a specific rule stays, whichever order the packets came in.
        if ((item.iflags & ItemRuleIcon) && (item.iflags & ItemNamed)) return;
        item.icon_file = text;
        // From here on the file counts as chosen: LoadItemIcon prefers it to the client's own
        // icon, and ChooseIconFile replaces it with nothing but a specific rule.
        item.iflags &= ~ItemDefaultIcon;
        break;
    }
}

// The resource name completes an item. The icon rules are matched against the names held at this
// moment, and with the list already shown the item gets its windows, icon and cell here.
void ResNameArrived(IconBox& box, IconItem& item) {
    item.iflags |= ItemNamed;
    if (auto file = ChooseIconFile(box.s, item, box.default_icon)) item.icon_file = *file;
    // The file name "-" keeps a window out of the box. RemoveItem destroys the item, so the
    // reference must not be used after this call, and HandlePacket likewise leaves at once.
    if (item.icon_file && *item.icon_file == "-") {
        RemoveItem(box, &item, false);
        return;
    }
    if (!box.list_shown) return;
    if (box.s.sort != SortKey::NoSort) SortItems(box);
    // The windows must exist before the icon is loaded: a client's icon window replaces the one
    // made here, and a mask is applied to whichever is in use.
    CreateItemWindows(box, item);
    LoadItemIcon(box, item);
    ComputeAreaSize(box);
    MoveResizeArea(box);
    PlaceItems(box);
    // Mapped after placing, so that the windows first appear in their cell and not at the area's
    // corner.
    if (IsShown(box, item)) MapItem(box, item, true);
    DrawScrollBars(box);
}

// The window manager's icon file for a window that is already in the box replaces the default
// icon it was given.
void LateIconFile(IconBox& box, IconItem& item) {
    if (!box.list_shown || !item.label_window) return;
    ReloadItemIcon(box, item);
    // Reloading may have swapped a client's icon window for a new one, which starts unmapped.
    if (IsShown(box, item)) MapItem(box, item, true);
}

} // namespace

// The one test of whether an item takes up a cell. The count, the cell numbers, the mapping and
// the sort order all rely on it, so they agree as long as they go through it.
bool IsShown(const IconBox& box, const IconItem& item) {
    return !box.s.per_desk || (item.wflags & FlagSticky) || item.desk == box.desk;
}

// The pointer survives growth and sorting of the list, because the list holds owning pointers to
// the items; it ends with RemoveItem.
IconItem* FindItem(IconBox& box, Window id) {
    for (auto& i : box.items)
        if (i->id == id) return i.get();
    return nullptr;
}

// Goes through all rules and lets the last match win. With "*" first and "XTerm" second, an item
// of class XTerm gets the second file. In the opposite order the "*" cancels the specific match,
// and the item gets the default rule's file, unless it already has a chosen one, which then stays.
std::optional<std::string> ChooseIconFile(const Settings& s, IconItem& item,
                                          const std::optional<std::string>& default_icon) {
    if (!s.rules.empty()) {
        bool specific = false;
        const IconRule* candidate = nullptr;
        for (size_t r = 0; r < s.rules.size(); ++r) {
            const IconRule& rule = s.rules[r];
            const bool is_default = static_cast<int>(r) == s.default_rule || rule.pattern == "*";
            if (is_default) specific = false;
            const char* p = rule.pattern.c_str();
            if (WildcardMatches(p, Text(item.res_class)) ||
                WildcardMatches(p, Text(item.res_name)) ||
                WildcardMatches(p, Text(item.window_name))) {
                candidate = &rule;
                if (!is_default) specific = true;
            }
        }
        if (specific && candidate) {
            // Clearing the default bit ranks the file above the client's own icon, and the rule
            // bit makes SetText refuse an icon file that arrives later.
            item.iflags &= ~ItemDefaultIcon;
            item.iflags |= ItemRuleIcon;
            return candidate->file;
        }
        if (item.iflags & ItemDefaultIcon) {
            if (s.default_rule >= 0) return s.rules[static_cast<size_t>(s.default_rule)].file;
            return default_icon;
        }
        return std::nullopt;
    }
    if (item.iflags & ItemDefaultIcon) return default_icon;
    return std::nullopt;
}

// Hidden items compare lower than shown ones, so after a sort the shown items stand together at
// the end of the list. Equal keys are settled by icon name, which is also the whole comparison
// when the box sorts by icon name.
int CompareItems(const IconBox& box, const IconItem* a, const IconItem* b) {
    if (!a || !b) return a ? 1 : b ? -1 : 0;
    const bool sa = IsShown(box, *a), sb = IsShown(box, *b);
    if (sa != sb) return sa ? 1 : -1;
    int r = 0;
    switch (box.s.sort) {
    case SortKey::WindowName:
        r = Sign(OrEmpty(a->window_name).compare(OrEmpty(b->window_name)));
        break;
    case SortKey::ResName:
        r = ByKeyWithBit(a->res_name, b->res_name, a->iflags & ItemNoResource,
                         b->iflags & ItemNoResource);
        break;
    case SortKey::ResClass:
        r = ByKeyWithBit(a->res_class, b->res_class, a->iflags & ItemNoClass,
                         b->iflags & ItemNoClass);
        break;
    default:
        break;
    }
    if (r != 0) return r;
    return Sign(OrEmpty(a->icon_name).compare(OrEmpty(b->icon_name)));
}

bool SortItems(IconBox& box, const IconItem* changed) {
    auto& v = box.items;
    // The shortcut assumes that the rest of the list is already in order, so the two neighbours
    // suffice; a missing neighbour at either end counts as in order.
    if (changed) {
        auto it =
            std::find_if(v.begin(), v.end(), [&](const auto& p) { return p.get() == changed; });
        if (it != v.end()) {
            const IconItem* prev = it == v.begin() ? nullptr : std::prev(it)->get();
            const IconItem* next = std::next(it) == v.end() ? nullptr : std::next(it)->get();
            if ((!prev || CompareItems(box, prev, changed) <= 0) &&
                (!next || CompareItems(box, changed, next) <= 0))
                return false;
        }
    }
    bool moved = false;
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        size_t smallest = i;
        // The strict comparison picks the first of several equal items, which together with the
        // rotation below keeps equal items in their order. C, B, A becomes A, C, B in the first
        // pass and A, B, C in the second.
        for (size_t j = i + 1; j < v.size(); ++j)
            if (CompareItems(box, v[j].get(), v[smallest].get()) < 0) smallest = j;
        if (smallest != i) {
            // Keep the others in their order: the smallest moves up, the rest shift down.
            std::rotate(v.begin() + static_cast<long>(i), v.begin() + static_cast<long>(smallest),
                        v.begin() + static_cast<long>(smallest) + 1);
            moved = true;
        }
    }
    return moved;
}

// Takes the item out of the count and the highlight, releases its X resources and destroys it, in
// that order because each step still reads the item. The area and the cells are left as they are;
// a caller that needs them updated runs Rebuild.
void RemoveItem(IconBox& box, IconItem* item, bool client_gone) {
    auto it = std::find_if(box.items.begin(), box.items.end(),
                           [&](const auto& p) { return p.get() == item; });
    if (it == box.items.end()) return;
    if (IsShown(box, *item)) --box.shown_count;
    if (box.hilighted == item) box.hilighted = nullptr;
    ReleaseItemX(box, *item, client_gone);
    box.items.erase(it);
}

void HandlePacket(IconBox& box, unsigned long type, const BriskWord* body) {
    switch (type) {
    case PktAddWindow:
        AddWindow(box, body);
        break;
    case PktConfigureWindow:
        ConfigureWindow(box, body);
        break;
    case PktDestroyWindow: {
        IconItem* item = FindItem(box, body[0]);
        if (!item) break;
        RemoveItem(box, item, true);
        if (box.list_shown) Rebuild(box);
        break;
    }
    case PktFocusChange: {
        if (!box.list_shown) break;
        IconItem* old = box.hilighted;
        // The highlight changes before anything is drawn, because DrawItem takes its colours from
        // it. The old item is then repainted in normal colours. Focus on a window outside the list
        // leaves no highlight.
        box.hilighted = FindItem(box, body[0]);
        if (old && old != box.hilighted) DrawItem(box, *old, 3);
        if (box.hilighted) DrawItem(box, *box.hilighted, 3);
        break;
    }
    case PktIconify:
    case PktDeiconify: {
        IconItem* item = FindItem(box, body[0]);
        if (!item) break;
        if (type == PktIconify)
            item->wflags |= FlagIconified;
        else
            item->wflags &= ~FlagIconified;
        // The iconified state shows as parentheses round the label, so the icon need not be drawn
        // again.
        if (box.list_shown && IsShown(box, *item)) DrawItem(box, *item, 2);
        break;
    }
    case PktWindowName:
    case PktIconName:
    case PktResClass:
    case PktResName:
    case PktIconFile: {
        IconItem* item = FindItem(box, body[0]);
        if (!item) break;
        const char* text = reinterpret_cast<const char*>(&body[TEXT_WORD]);
        // Read before SetText, which may clear the bit. The icon is reloaded just on the step from
        // default to chosen file.
        const bool had_default = item->iflags & ItemDefaultIcon;
        SetText(box, *item, type, text);
        if (type == PktResName) {
            ResNameArrived(box, *item);
            break;
        }
        // An item without its resource name is finished later by ResNameArrived, which uses
        // whatever texts have been stored by then.
        if (!box.list_shown || !(item->iflags & ItemNamed)) break;
        if (type == PktIconFile) {
            if (had_default && !(item->iflags & ItemDefaultIcon)) LateIconFile(box, *item);
        } else if ((type == PktWindowName && box.s.sort == SortKey::WindowName) ||
                   (type == PktIconName && box.s.sort != SortKey::NoSort)) {
            if (SortItems(box, item)) PlaceItems(box);
        }
        if (type == PktIconName && IsShown(box, *item)) DrawItem(box, *item, 2);
        break;
    }
    // Turns the collected list into a visible box. list_shown stays false until the end, so the
    // sizing and placing steps draw nothing into windows that are not yet mapped.
    case PktEndWindowList: {
        ComputeAreaSize(box);
        for (auto& i : box.items) {
            CreateItemWindows(box, *i);
            LoadItemIcon(box, *i);
        }
        if (box.s.sort != SortKey::NoSort) SortItems(box);
        ResetScroll(box);
        MoveResizeArea(box);
        PlaceItems(box);
        // This maps the direct children of the main window. The icon area lies one level deeper,
        // inside the holder, and is mapped separately below.
        XMapSubwindows(box.display, box.main);
        XMapWindow(box.display, box.main);
        for (auto& i : box.items)
            if (IsShown(box, *i)) MapItem(box, *i, true);
        XMapWindow(box.display, box.area);
        box.list_shown = true;
        break;
    }
    case PktNewDesk: {
        const int desk = static_cast<int32_t>(body[0]);
        if (!box.s.per_desk || desk == box.desk) break;
        box.desk = desk;
        // Shown flags changed with the desk.
        box.shown_count = 0;
        for (auto& i : box.items)
            if (IsShown(box, *i)) ++box.shown_count;
        // For desk 10000, or before the list is shown, the desk and the count are all that is
        // updated.
        if (desk == 10000 || !box.list_shown) break;
        if (box.s.sort != SortKey::NoSort) SortItems(box);
        ComputeAreaSize(box);
        ResetScroll(box);
        MoveResizeArea(box);
        // Everything is unmapped first, so items of the old desk vanish before those of the new
        // desk appear.
        for (auto& i : box.items)
            MapItem(box, *i, false);
        for (auto& i : box.items)
            if (IsShown(box, *i)) MapItem(box, *i, true);
        PlaceItems(box);
        DrawScrollBars(box);
        break;
    }
    case PktDefaultIcon:
        // Used when a resource name arrives; items that have already been through ChooseIconFile
        // keep the icon they have.
        box.default_icon = reinterpret_cast<const char*>(&body[TEXT_WORD]);
        break;
    default:
        break;
    }
}

} // namespace iconbox
