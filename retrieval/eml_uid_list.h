// A server's UID listing: owned CEmlUIDMsg entries in server order with a
// cursor, bounded in entries and UID length so that a hostile server cannot
// grow it without end.
#pragma once

#include "foundation/containers/extendible_list.h"
#include "retrieval/eml_uid_msg.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CEmlUIDList {
public:
    static constexpr int32_t kMaxEntries = 1000000;
    static constexpr size_t kMaxKeyLength = 1000;  // folder and UID together

    // maxEntries: the bound of Add and Append (at most kMaxEntries).
    explicit CEmlUIDList(int32_t maxEntries = kMaxEntries);
    CEmlUIDList(const CEmlUIDList&) = delete;
    CEmlUIDList& operator=(const CEmlUIDList&) = delete;
    virtual ~CEmlUIDList();

    // Appends an entry; false (nothing added) when the list is full or the
    // key would be longer than kMaxKeyLength: the listing is then refused
    // as a whole.
    bool Add(const std::string& folder, const std::string& number, const std::string& uid);
    // Appends an entry made elsewhere (owned from now on); false and the
    // entry deleted past the bounds of Add.
    bool Append(std::unique_ptr<CEmlUIDMsg> entry);
    // Deletes every entry (the room a long listing took goes back) and puts
    // the cursor back to 0.
    void Clear();
    // Advances the cursor; the entry then current, or null past the end.
    CEmlUIDMsg* Next();
    // The texts of the entry at the cursor; null outside the list.
    const char* CurrentUID() const;
    const char* CurrentNumber() const;
    // Takes the entry at index out, shifting the rest down; null outside.
    std::unique_ptr<CEmlUIDMsg> RemoveAt(int32_t index);

    int32_t Count() const { return entries.count; }
    CEmlUIDMsg* At(int32_t index) const { return entries.GetAt(index); }
    int32_t Cursor() const { return cursor; }

    // Visits the entries from the last to the first; every entry for which
    // take returns true leaves the list (take may move it elsewhere; an entry
    // left in the pointer is deleted). The rest keep their order. One pass,
    // whatever the number taken out.
    void TakeOutBackwards(const std::function<bool(std::unique_ptr<CEmlUIDMsg>&)>& take);

private:
    CExtendibleList<CEmlUIDMsg> entries;
    int32_t maxEntries;
    int32_t cursor = 0;
};
