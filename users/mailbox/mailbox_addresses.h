// A mailbox's address book as its owner uses it: the book "ab.xml" in the
// mailbox directory, loaded on first use, saved and dropped with the
// mailbox, its entries read as contacts, and changes told to the mail root.
//
// Thread safety: none; for the main loop thread, like the book itself.
#pragma once

#include "users/mailbox/mailbox_address_book.h"

#include <cstdint>
#include <memory>
#include <string>

class CContact;
class CUserMailbox;
class CXMLElement;

class CMailboxAddresses {
public:
    explicit CMailboxAddresses(CUserMailbox& mailbox) : mailbox(mailbox) {}
    CMailboxAddresses(const CMailboxAddresses&) = delete;
    CMailboxAddresses& operator=(const CMailboxAddresses&) = delete;

    void LoadAddressBook();
    // The root element, or null for a book without one.
    CXMLElement* GetAddressBook();
    int32_t CountAddresses();
    // The "addr" element of an address (any case), or null.
    CXMLElement* FindAddress(const std::string& email);
    // contact (cleared first) filled from the n-th entry (1-based) or from
    // the entry of an address: kMailboxOk, or kMailboxNoEntry.
    int32_t GetContactAt(int32_t n, CContact& contact);
    int32_t GetContact(const std::string& email, CContact& contact);
    // Stores the contact as an entry (SetAddressEntry).
    int32_t AddContact(const CContact& contact, bool notify);
    // Stores an entry (taken over), replacing the entry of the same "email"
    // (moved to the end, a change) or adding it after the last entry. With
    // notify the mail root is told of an entry that has an "email".
    // kAddressAdded or kAddressChanged; kMailboxBadArgument for no entry.
    int32_t SetAddressEntry(std::unique_ptr<CXMLElement> entry, bool notify);
    // The entry of email gets name (when not empty) and the mail root is told
    // of the change; without an entry one is added with name and email and
    // the mail root told of the addition.
    int32_t SetAddressName(const std::string& name, const std::string& email);
    // kMailboxNotFound when the address has no entry.
    int32_t DeleteAddress(const std::string& email, bool notify);
    void DeleteAllAddresses(bool notify);
    // Writes "ab.xml" when the book is loaded and changed.
    bool SaveAddressBook();
    // Saves the book and drops it; it loads again on next use.
    void Unload();

private:
    CUserMailbox& mailbox;
    std::unique_ptr<CMailboxAddressBook> addressBook;

    void NotifyAddress(int32_t kind, const std::string& email);
};
