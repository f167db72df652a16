// An owning list of valid e-mail addresses, filled from header text (To:,
// Cc:), settings or user input, and the search for addresses in free text.
#pragma once

#include "foundation/containers/extendible_list.h"
#include "message/email_address.h"

#include <cstdint>
#include <memory>
#include <string_view>

class CEmailAddressList : public CExtendibleList<CEmailAddress> {
public:
    CEmailAddressList() = default;
    ~CEmailAddressList() override { DeleteAll(); }

    // Deletes every address.
    void Clear() { DeleteAll(); }

    // Puts address at index (-1 appends); the list owns it.
    void InsertAt(int32_t index, std::unique_ptr<CEmailAddress> address);
    // Appends address when it passes IsValid(false): true, and address is
    // taken (left null). Otherwise false and the caller keeps it.
    bool AddValid(std::unique_ptr<CEmailAddress>& address);
    // Parses text (no charset) and adds it through AddValid; duplicates are
    // allowed. An empty or null text adds nothing.
    bool AddText(const char* text);
    // As AddValid, but only when no address of the list has the same text
    // (ignoring case).
    bool AddUnique(std::unique_ptr<CEmailAddress>& address);
    bool AddUniqueText(const char* text);
    // True when an address of the list has that full text, ignoring case.
    bool Contains(const CEmailAddress& address) const;
    bool ContainsText(const char* text) const;
    // Moves the addresses of other, front first, to the end of this list,
    // deleting those it already holds; other ends empty. True when at least
    // one was added.
    bool TakeAll(CEmailAddressList& other);
    // Removes the address at index and hands it over; null out of range.
    std::unique_ptr<CEmailAddress> TakeAt(int32_t index);
    // The full address text at index, or null out of range.
    const char* GetAddressText(int32_t index) const;

    // Empties the list, then adds each address of a header field's text
    // with AddUniqueText: pieces are cut at ',' outside quotes, after a
    // '>', and, when the text holds no ',' at all, at a blank after an '@'.
    // An unquoted name before '<' is dropped, a quoted one kept. Returns
    // the result of adding the last piece; a null text leaves the list empty.
    bool Parse(const char* text);
};

// Searches text for addresses and adds each that is valid, ends in a known
// top-level domain and is new to list (AddUnique). Words beginning with
// "http" (links) are skipped. Stops after maxCount additions or once the
// search is maxLength bytes into the text. Returns the number added.
int FindAddressesInText(std::string_view text, int maxCount, int32_t maxLength,
                        CEmailAddressList& list);
