// The mailbox's address book and filter rules.
#include "users/mailbox/user_mailbox.h"

#include "core/xml/xml_element.h"
#include "users/contacts/contact.h"
#include "users/mailbox/mail_root.h"
#include "users/mailbox/mailbox_result.h"

namespace {

constexpr const char* kAddressBookName = "ab.xml";
constexpr const char* kRulesName = "rules.dat";

}  // namespace

// A change to an entry without an e-mail address goes unannounced, because the address is what the
// notice identifies the entry by.
void CUserMailbox::NotifyAddress(int32_t kind, const std::string& email)
{
    if (mailRoot && !email.empty())
        mailRoot->NotifyAddressChange(kind, 1, *this, email);
}

// Once this returns, addressBook is non-null even if the file gave nothing, so callers use it
// unchecked. Later calls return early and so do not reread the file over unsaved changes.
void CUserMailbox::LoadAddressBook()
{
    if (addressBook)
        return;
    addressBook = std::make_unique<CMailboxAddressBook>();
    addressBook->Load(directory + kAddressBookName);
}

CXMLElement* CUserMailbox::GetAddressBook()
{
    LoadAddressBook();
    return addressBook->Root();
}

int32_t CUserMailbox::CountAddresses()
{
    LoadAddressBook();
    return addressBook->Count();
}

CXMLElement* CUserMailbox::FindAddress(const std::string& email)
{
    LoadAddressBook();
    return addressBook->Find(email);
}

// The contact is cleared only after the entry is found, so an n without an entry leaves the
// caller's contact as it was.
int32_t CUserMailbox::GetContactAt(int32_t n, CContact& contact)
{
    LoadAddressBook();
    const CXMLElement* entry = addressBook->EntryAt(n);
    if (!entry)
        return kMailboxNoEntry;
    contact.DeleteAll();
    CMailboxAddressBook::AddressToContact(*entry, contact);
    return kMailboxOk;
}

int32_t CUserMailbox::GetContact(const std::string& email, CContact& contact)
{
    const CXMLElement* entry = FindAddress(email);
    if (!entry)
        return kMailboxNoEntry;
    contact.DeleteAll();
    CMailboxAddressBook::AddressToContact(*entry, contact);
    return kMailboxOk;
}

int32_t CUserMailbox::AddContact(const CContact& contact, bool notify)
{
    return SetAddressEntry(CMailboxAddressBook::ContactToAddress(contact), notify);
}

int32_t CUserMailbox::SetAddressEntry(std::unique_ptr<CXMLElement> entry, bool notify)
{
    if (!entry)
        return kMailboxBadArgument;
    LoadAddressBook();
    // The address is copied out before the move, because the attribute text belongs to the entry
    // and the entry is handed over to SetEntry. A missing attribute becomes an empty address, for
    // which NotifyAddress sends nothing.
    const char* email = entry->GetAttribute("email");
    std::string address = email ? email : "";
    // The kind of change SetEntry reports serves both as the notice's kind and as the return
    // value.
    int32_t kind = addressBook->SetEntry(std::move(entry));
    if (notify)
        NotifyAddress(kind, address);
    return kind;
}

// Renames an existing entry in place, or builds a new one and passes it to SetAddressEntry with
// the notice switched on. An empty name leaves the stored name alone, but the notice still goes
// out.
int32_t CUserMailbox::SetAddressName(const std::string& name, const std::string& email)
{
    if (CXMLElement* entry = FindAddress(email)) {
        if (!name.empty()) {
            entry->ReplaceAttribute("name", name.c_str());
            // The attribute was changed directly on the element, so the book has to be marked
            // changed by hand.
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

int32_t CUserMailbox::DeleteAddress(const std::string& email, bool notify)
{
    LoadAddressBook();
    if (email.empty() || !addressBook->Delete(email))
        return kMailboxNotFound;
    if (notify)
        NotifyAddress(kAddressDeleted, email);
    return kMailboxOk;
}

// The addresses are collected during the deletion, since the emptied book can no longer supply
// them. The notices then go out one per address, after the book has been cleared.
void CUserMailbox::DeleteAllAddresses(bool notify)
{
    LoadAddressBook();
    std::vector<std::string> emails;
    addressBook->DeleteAll(&emails);
    if (notify) {
        for (const std::string& email : emails)
            NotifyAddress(kAddressDeleted, email);
    }
}

// A book that was never loaded has nothing to write, which counts as success and leaves the file
// untouched.
bool CUserMailbox::SaveAddressBook()
{
    return !addressBook || addressBook->Save(directory + kAddressBookName);
}

// Without a rule maker no list is made and rules stays null, so a later call tries again. The rule
// methods below turn that null into kMailboxNotOpen, or into a null rule in FindRule.
void CUserMailbox::LoadRules()
{
    if (rules || !ruleMaker)
        return;
    rules = std::make_unique<CMailboxRuleList>(*ruleMaker);
    rules->Load(directory + kRulesName);
}

CMailboxRuleList* CUserMailbox::GetRules()
{
    LoadRules();
    return rules.get();
}

int32_t CUserMailbox::AddRule(const char* name, const char* description, CMailboxRule** rule)
{
    CMailboxRuleList* list = GetRules();
    return list ? list->Add(name, description, rule) : kMailboxNotOpen;
}

int32_t CUserMailbox::RenameRule(const char* name, const char* newName)
{
    CMailboxRuleList* list = GetRules();
    return list ? list->Rename(name, newName) : kMailboxNotOpen;
}

int32_t CUserMailbox::DeleteRule(const char* name)
{
    CMailboxRuleList* list = GetRules();
    return list ? list->Delete(name) : kMailboxNotOpen;
}

CMailboxRule* CUserMailbox::FindRule(const char* name)
{
    CMailboxRuleList* list = GetRules();
    return list ? list->Find(name) : nullptr;
}

bool CUserMailbox::SaveRules()
{
    return !rules || rules->Save(directory + kRulesName);
}
