// One header field of an e-mail that holds a list of addresses (To:, Cc:):
// parsed from the message's first line of that name on first use, edited
// in memory, and flagged changed by an edit so that the message writes the
// list in place of the raw line.
#pragma once

#include "message/email_address.h"
#include "message/email_address_list.h"

#include <cstdint>
#include <memory>

class CMimePart;

class CEmailAddressListField {
public:
    // Over part's header block; name includes the colon ("To:") and must
    // outlive the field, as must part.
    CEmailAddressListField(CMimePart& part, const char* name);

    // The list, parsed on first use (split at ',' and ';' outside quotes).
    CEmailAddressList* Parse();
    // The list as it stands without parsing; null before the first use.
    const CEmailAddressList* List() const { return list_.get(); }
    int32_t GetCount();
    // The address at index, or null out of range.
    CEmailAddress* Get(int32_t index);
    // Index of the first address equal to text ignoring case, or kMimeNotFound.
    int32_t Find(const char* text);
    // Append to the list (made empty when there is none, the header line
    // left unread); no changed flag is set.
    void AddTaken(std::unique_ptr<CEmailAddress>& address);
    void AddText(const char* text);
    // Appends an address saved in a message file: the list is made (empty
    // for an empty text) and flagged changed.
    void Restore(const char* text);
    // Removes the first address equal to text ignoring case and flags the
    // list changed; true when one was removed. False, unchanged, for an
    // empty text.
    bool Remove(const char* text);
    // The removed address (the list flagged changed), or null out of range.
    std::unique_ptr<CEmailAddress> Take(int32_t index);
    // Deletes every address; a list that had some is flagged changed.
    // The number deleted.
    int32_t Clear();
    bool Changed() const { return changed_; }
    // Flags the list changed, so it is written though not edited here.
    void SetChanged() { changed_ = true; }

private:
    CMimePart& part_;
    const char* name_;
    int32_t nameLength_;
    std::unique_ptr<CEmailAddressList> list_;
    bool changed_ = false;
};
