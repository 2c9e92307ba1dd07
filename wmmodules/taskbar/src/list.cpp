#include "taskbar.h"

void ItemList::AppendById(BriskWord id, int32_t flags) {
    Item item;
    item.id = id;
    item.flags = flags;
    items_.push_back(std::move(item));
}

void ItemList::AppendByName(const std::string& name, int32_t flags) {
    Item item;
    item.name = name;
    item.flags = flags;
    items_.push_back(std::move(item));
}

int ItemList::FindById(BriskWord id) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].id == id) return static_cast<int>(i);
    return -1;
}

int ItemList::FindByName(const std::string& name) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].name && *items_[i].name == name) return static_cast<int>(i);
    return -1;
}

int ItemList::SetNameById(BriskWord id, const std::string& name) {
    const int i = FindById(id);
    if (i >= 0) items_[static_cast<size_t>(i)].name = name;
    return i;
}

int ItemList::SetFlagsById(BriskWord id, int32_t flags) {
    const int i = FindById(id);
    if (i >= 0 && flags != -1) items_[static_cast<size_t>(i)].flags = flags;
    return i;
}

int ItemList::SetIdFlagsByName(const std::string& name, int64_t id, int32_t flags) {
    const int i = FindByName(name);
    if (i < 0) return -1;
    Item& item = items_[static_cast<size_t>(i)];
    if (id != -1) item.id = static_cast<BriskWord>(id);
    if (flags != -1) item.flags = flags;
    return i;
}

int ItemList::DeleteById(BriskWord id) {
    const int i = FindById(id);
    if (i >= 0) items_.erase(items_.begin() + i);
    return i;
}

int32_t ItemList::FlagsById(BriskWord id) const {
    const int i = FindById(id);
    return i < 0 ? -1 : items_[static_cast<size_t>(i)].flags;
}

int32_t ItemList::FlagsByIndex(int index) const {
    const Item* item = at(index);
    return item ? item->flags : -1;
}

int64_t ItemList::IdByIndex(int index) const {
    const Item* item = at(index);
    return item ? static_cast<int64_t>(item->id) : -1;
}

const Item* ItemList::at(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return &items_[static_cast<size_t>(index)];
}
