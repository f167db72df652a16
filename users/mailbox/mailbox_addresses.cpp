/*
 * Gives a mailbox its address book on demand and tells the mail root about changes to it. The
 * accessors load the book first, so callers need no separate load step. Changes are made in
 * memory, and the file is written only by SaveAddressBook or by Unload, which also drops the book.
 * Notices go out after the book has been changed, so a listener that reads it back sees the new
 * state.
 */
#include "users/mailbox/mailbox_addresses.h"

#include "core/xml/xml_element.h"
#include "users/contacts/contact.h"
#include "users/mailbox/mail_root.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailbox/user_mailbox.h"

namespace {

constexpr const char* kAddressBookName = "ab.xml";

}  // namespace

// Without a mail root, or for an entry without an address, nobody is told. The listener's answer
// is not used.
void CMailboxAddresses::NotifyAddress(int32_t kind, const std::string& email)
{
    if (mailbox.mailRoot && !email.empty())
        mailbox.mailRoot->NotifyAddressChange(kind, 1, mailbox, email);
}

void CMailboxAddresses::LoadAddressBook()
{
    // A loaded book is kept as it is, since reading the file again would throw away unsaved
    // changes.
    if (addressBook)
        return;
    addressBook = std::make_unique<CMailboxAddressBook>();
    addressBook->Load(mailbox.GetDirectory() + kAddressBookName);
}

CXMLElement* CMailboxAddresses::GetAddressBook()
{
    LoadAddressBook();
    return addressBook->Root();
}

int32_t CMailboxAddresses::CountAddresses()
{
    LoadAddressBook();
    return addressBook->Count();
}

CXMLElement* CMailboxAddresses::FindAddress(const std::string& email)
{
    LoadAddressBook();
    return addressBook->Find(email);
}

int32_t CMailboxAddresses::GetContactAt(int32_t n, CContact& contact)
{
    LoadAddressBook();
    const CXMLElement* entry = addressBook->EntryAt(n);
    if (!entry)
        return kMailboxNoEntry;
    // Cleared only once the entry is found, so a failed lookup leaves the caller's contact as it
    // was.
    contact.DeleteAll();
    CMailboxAddressBook::AddressToContact(*entry, contact);
    return kMailboxOk;
}

int32_t CMailboxAddresses::GetContact(const std::string& email, CContact& contact)
{
    const CXMLElement* entry = FindAddress(email);
    if (!entry)
        return kMailboxNoEntry;
    contact.DeleteAll();
    CMailboxAddressBook::AddressToContact(*entry, contact);
    return kMailboxOk;
}

int32_t CMailboxAddresses::AddContact(const CContact& contact, bool notify)
{
    return SetAddressEntry(CMailboxAddressBook::ContactToAddress(contact), notify);
}

int32_t CMailboxAddresses::SetAddressEntry(std::unique_ptr<CXMLElement> entry, bool notify)
{
    if (!entry)
        return kMailboxBadArgument;
    LoadAddressBook();
    const char* email = entry->GetAttribute("email");
    // The address is copied because SetEntry takes the element over, and the notice still needs it
    // afterwards.
    std::string address = email ? email : "";
    int32_t kind = addressBook->SetEntry(std::move(entry));
    if (notify)
        NotifyAddress(kind, address);
    return kind;
}

int32_t CMailboxAddresses::SetAddressName(const std::string& name, const std::string& email)
{
    if (CXMLElement* entry = FindAddress(email)) {
        if (!name.empty()) {
            // This edits the element in place, which the book cannot notice, hence MarkChanged.
            // The address stays the same, so the index remains right. An empty name changes
            // nothing, but the notice is still sent.
            entry->ReplaceAttribute("name", name.c_str());
            addressBook->MarkChanged();
        }
        NotifyAddress(kAddressChanged, email);
        return kAddressChanged;
    }
    std::unique_ptr<CXMLElement> entry = CMailboxAddressBook::NewEntry();
    entry->SetAttribute("name", name.c_str());
    entry->SetAttribute("email", email.c_str());
    return SetAddressEntry(std::move(entry), true);
}

int32_t CMailboxAddresses::DeleteAddress(const std::string& email, bool notify)
{
    LoadAddressBook();
    if (email.empty() || !addressBook->Delete(email))
        return kMailboxNotFound;
    if (notify)
        NotifyAddress(kAddressDeleted, email);
    return kMailboxOk;
}

void CMailboxAddresses::DeleteAllAddresses(bool notify)
{
    LoadAddressBook();
    std::vector<std::string> emails;
    addressBook->DeleteAll(&emails);
    if (notify) {
        // Sent after all entries are gone, so the listener finds them already deleted from the
        // first notice on.
        for (const std::string& email : emails)
            NotifyAddress(kAddressDeleted, email);
    }
}

bool CMailboxAddresses::SaveAddressBook()
{
    // A book that was never loaded has nothing to write and counts as saved.
    return !addressBook || addressBook->Save(mailbox.GetDirectory() + kAddressBookName);
}

void CMailboxAddresses::Unload()
{
    SaveAddressBook();
    // Elements handed out by FindAddress or GetAddressBook belong to the book and must not be used
    // after this.
    addressBook.reset();
}
