// Parameter-value lists: instrument parameters passed in bulk.
#include "tvl_internal.h"

#include <new>

namespace {

// The item functions below reach their item through here, so the index rule is kept in one place:
// 0 up to count - 1. The reference points into the list's own array and dies with AUpvfree.
ParamValueItem& itemOf(aupvlist list, int item) {
    TVL_CHECK(list);
    TVL_CHECK(list->items);
    TVL_CHECK(item >= 0);
    TVL_CHECK(item < list->count);
    return list->items[item];
}

// A pointer is 8 bytes here, so it takes the whole value field like a double.
size_t valueBytes(int type) {
    switch (type) {
    case PV_TYPE_INTEGER:
        return sizeof(int32_t);
    case PV_TYPE_POINTER:
        return sizeof(void*);
    case PV_TYPE_DOUBLE:
        return sizeof(double);
    // An unknown type has no size, so setting or getting such a value copies nothing and leaves
    // the destination as it was.
    default:
        return 0;
    }
}

} // namespace

aupvlist AUpvnew(int count) {
    if (count <= 0) return nullptr;
    auto* list = new (std::nothrow) ParamValueList;
    if (!list) return nullptr;
    list->items = new (std::nothrow) ParamValueItem[size_t(count)];
    // The list header already exists at this point and has to be released, or a failed item array
    // would leak it.
    if (!list->items) {
        delete list;
        return nullptr;
    }
    list->count = count;
    return list;
}

int AUpvfree(aupvlist list) {
    TVL_CHECK(list);
    delete[] list->items;
    delete list;
    return 0;
}

int AUpvgetmaxitems(aupvlist list) {
    TVL_CHECK(list);
    return list->count;
}

int AUpvsetparam(aupvlist list, int item, int param) {
    itemOf(list, item).parameter = param;
    return 0;
}

int AUpvsetvaltype(aupvlist list, int item, int type) {
    itemOf(list, item).valueType = type;
    return 0;
}

// Set the type before the value, because the stored type decides how many bytes are copied. A new
// item is an integer, so a double stored without AUpvsetvaltype would keep just 4 of its 8 bytes.
int AUpvsetval(aupvlist list, int item, const void* value) {
    ParamValueItem& it = itemOf(list, item);
    TVL_CHECK(value);
    memcpy(&it.value, value, valueBytes(it.valueType));
    return 0;
}

int AUpvgetparam(aupvlist list, int item, int* param) {
    TVL_CHECK(param);
    *param = itemOf(list, item).parameter;
    return 0;
}

int AUpvgetvaltype(aupvlist list, int item, int* type) {
    TVL_CHECK(type);
    *type = itemOf(list, item).valueType;
    return 0;
}

// The caller's buffer must have room for the item's type: 4 bytes for an integer, 8 for a double
// or a pointer.
int AUpvgetval(aupvlist list, int item, void* value) {
    ParamValueItem& it = itemOf(list, item);
    TVL_CHECK(value);
    memcpy(value, &it.value, valueBytes(it.valueType));
    return 0;
}
