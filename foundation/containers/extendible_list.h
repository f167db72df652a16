// Growable array of object pointers, the list behind most object lists.
//
// The destructor frees only the pointer array: owners that own the objects
// call DeleteAll first. Fields are read directly by the users of the list.
#pragma once

#include "foundation/containers/sort_context.h"
#include "foundation/foundation_result.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

template <class T>
class CExtendibleList {
public:
    // Comparison in qsort form: a and b are the addresses of two slots (T**).
    typedef int (*Compare)(const void* a, const void* b);

    int32_t capacity = 0;
    int32_t count = 0;
    T** items = nullptr;
    int32_t sorted = 0;  // 1 after Sort, 0 after every store or insertion
    Compare compare = nullptr;
    ContextCompare contextCompare = nullptr;  // used by Sort when compare is null

    CExtendibleList()
    {
        items = static_cast<T**>(std::calloc(2, sizeof(T*)));
        if (items)
            capacity = 2;
    }
    CExtendibleList(const CExtendibleList&) = delete;
    CExtendibleList& operator=(const CExtendibleList&) = delete;
    virtual ~CExtendibleList() { std::free(items); }

    // Stores item at index: -1 or count appends, below count overwrites the
    // slot (its object is not deleted), beyond count nulls the gap. Returns
    // the index used, or -1 when the array could not grow.
    int32_t SetAt(int32_t index, T* item) { return Store(index, item, false); }

    // As SetAt, but an index below count moves the later pointers up.
    int32_t InsertAt(int32_t index, T* item) { return Store(index, item, true); }

    T* GetAt(int32_t index) const { return index >= 0 && index < count ? items[index] : nullptr; }

    // Takes the pointer out and closes the gap; the caller gets the object.
    T* RemoveAt(int32_t index)
    {
        if (index < 0 || index >= count)
            return nullptr;
        T* item = items[index];
        std::memmove(items + index, items + index + 1, (count - index - 1) * sizeof(T*));
        --count;
        return item;
    }

    void RemoveSlot(int32_t index) { RemoveAt(index); }

    // Deletes every object; capacity and array stay.
    void DeleteAll()
    {
        for (int32_t i = 0; i < count; ++i) {
            T* item = items[i];
            items[i] = nullptr;
            delete item;
        }
        count = 0;
    }

    // With no item left, gives a grown pointer array back to the allocator;
    // the list keeps the two slots it starts with.
    void ShrinkEmpty()
    {
        if (count != 0 || capacity <= 2)
            return;
        std::free(items);
        items = static_cast<T**>(std::calloc(2, sizeof(T*)));
        capacity = items ? 2 : 0;
    }

    // Forgets every pointer without deleting the objects.
    int RemoveAll()
    {
        if (count > 0)
            std::memset(items, 0, count * sizeof(T*));
        count = 0;
        return 0;
    }

    // Sorts with compare, else with contextCompare and context; skipped while
    // nothing was stored since the last sort.
    int Sort(void* context = nullptr)
    {
        if (sorted)
            return 0;
        if (count > 1) {
            if (compare)
                std::qsort(items, count, sizeof(T*), compare);
            else if (contextCompare)
                SortWithContext(items, count, sizeof(T*), context, contextCompare);
        }
        sorted = 1;
        return 0;
    }

private:
    // Keeps at least four free slots beyond the store at index.
    bool Grow(int32_t index)
    {
        int64_t needed = index >= capacity ? int64_t{index} + 1 : int64_t{count} + 1;
        if (needed > capacity - 4) {
            int64_t grown = std::max<int64_t>(capacity + std::min(capacity, 2048) + 8, needed);
            if (grown > std::numeric_limits<int32_t>::max())
                return false;
            T** bigger = static_cast<T**>(std::realloc(items, grown * sizeof(T*)));
            if (!bigger)
                return false;
            items = bigger;
            capacity = static_cast<int32_t>(grown);
        }
        return count < capacity;
    }

    int32_t Store(int32_t index, T* item, bool insert)
    {
        if (index < -1 || !Grow(index))
            return kFoundationFailed;
        sorted = 0;
        if (index == -1 || index == count) {
            items[count] = item;
            return count++;
        }
        if (index < count) {
            if (insert) {
                std::memmove(items + index + 1, items + index, (count - index) * sizeof(T*));
                ++count;
            }
            items[index] = item;
            return index;
        }
        std::fill(items + count, items + index, nullptr);
        items[index] = item;
        count = index + 1;
        return index;
    }
};
