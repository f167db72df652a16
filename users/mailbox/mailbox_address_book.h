// A mailbox's address book "ab.xml": the root element "addresses" with one
// "addr" element per address (attributes "email", "name", "firstname",
// "lastname", "midname", "jobtitle", "company", "phone", "phonehome",
// "phonemobile", "fax", all optional), indexed by e-mail address without
// regard to case, and the conversions of an entry to and from a contact.
//
// Thread safety: none; the mailbox's owner uses it from the main loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CContact;
class CXMLDocument;
class CXMLElement;

// What an address-book change was, as the mail root's listener is told.
enum : int32_t {
    kAddressAdded = 1,
    kAddressChanged = 2,
    kAddressDeleted = 3,
};

class CMailboxAddressBook {
public:
    CMailboxAddressBook();
    ~CMailboxAddressBook();
    CMailboxAddressBook(const CMailboxAddressBook&) = delete;
    CMailboxAddressBook& operator=(const CMailboxAddressBook&) = delete;

    // Reads the book from path (a missing or unreadable file gives an empty
    // book without root) and indexes its entries.
    void Load(const std::string& path);
    // Writes the book to path (through a temporary file) when it changed
    // since loading or the last save. false when the write failed.
    bool Save(const std::string& path);
    bool IsChanged() const { return changed; }
    // For a caller that changed an entry in place.
    void MarkChanged() { changed = true; }

    // The root element, or null for a book without one.
    CXMLElement* Root() const;
    // The number of the root's children.
    int32_t Count() const;
    // The n-th child of the root (1-based), or null.
    CXMLElement* EntryAt(int32_t n) const;
    // The "addr" element of an address (any case), or null.
    CXMLElement* Find(const std::string& email) const;

    // Stores an entry (taken over). With the entry's "email" already in the
    // book the old element is deleted and the new one appended at the end:
    // kAddressChanged. Otherwise it goes after the last "addr" element (a book
    // without root gets the root "addresses" first) and is indexed when it
    // has an "email": kAddressAdded.
    int32_t SetEntry(std::unique_ptr<CXMLElement> entry);
    // Deletes the entry of an address: true when there was one.
    bool Delete(const std::string& email);
    // Deletes every "addr" element; the e-mail addresses of those that had
    // one go to emails (when given), in book order.
    void DeleteAll(std::vector<std::string>* emails);

    // A new "addr" element (UTF-8 text kept) with the given attributes.
    static std::unique_ptr<CXMLElement> NewEntry();
    // Fills contact from an entry: EA from "email", NICK from "name", FULL
    // from "firstname" and "lastname" (or "name"), FIRST, MID, LAST (split
    // out of the full name when "lastname" is missing: "Last, First" at the
    // comma, else at the first blank), JOB, CO, ADDRPHONE#Work from "phone",
    // ADDRPHONE#Home from "phonehome", PHONEMOB and ADDRFAX#Work.
    static void AddressToContact(const CXMLElement& entry, CContact& contact);
    // A new "addr" element from a contact: "name" its display name, "email"
    // its preferred address, then each attribute whose field has a value
    // ("phone" the first ADDRPHONE of any group, "phonehome" the one in
    // group Home).
    static std::unique_ptr<CXMLElement> ContactToAddress(const CContact& contact);

private:
    std::unique_ptr<CXMLDocument> document;
    std::unordered_map<std::string, CXMLElement*> index;  // lower-cased e-mail address
    bool changed = false;

    static std::string IndexKey(const char* email);
    CXMLElement* EnsureRoot();
};
