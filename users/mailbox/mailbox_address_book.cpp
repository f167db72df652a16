/*
 * Keeps a list of addresses as an XML tree, with a hash index from lower-cased e-mail address to
 * element. The tree owns the elements and the index only points at them, so each operation that
 * adds or removes an element has to update both. Loading fills the two together, and edits set a
 * changed flag that saving tests and clears. The conversions to and from a contact are static and
 * work on a single entry, without touching the tree or the index.
 */
#include "users/mailbox/mailbox_address_book.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/files/file_data.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/string_trim.h"
#include "users/contacts/contact.h"
#include "users/mailbox/mailbox_names.h"

#include <cstring>

namespace {

constexpr const char* kBookRoot = "addresses";
constexpr const char* kEntry = "addr";

// Elements of the book keep their text as UTF-8.
constexpr int kBookTextMode = 1;

std::string Attribute(const CXMLElement& entry, const char* name)
{
    const char* value = entry.GetAttribute(name);
    return value ? std::string(value) : std::string();
}

// An empty value adds no field, so a contact built from a sparse entry has no blank fields.
void AddText(CContact& contact, const char* code, const std::string& value, const char* group = nullptr,
             const char* type = "text")
{
    if (!value.empty())
        contact.Add(code, value.c_str(), group, type, 0, false);
}

void SetFromField(CXMLElement& entry, const char* attribute, const CContact& contact, const char* code,
                  const char* group)
{
    const CContactField* field = contact.FindField(code, group);
    if (field && !field->value.empty())
        entry.SetAttribute(attribute, field->value.c_str());
}

}  // namespace

CMailboxAddressBook::CMailboxAddressBook() = default;
CMailboxAddressBook::~CMailboxAddressBook() = default;

std::string CMailboxAddressBook::IndexKey(const char* email)
{
    return AsciiLowerCopy(email ? email : "");
}

void CMailboxAddressBook::Load(const std::string& path)
{
    // The new document replaces the old one before anything is read, which leaves the old index
    // pointers without their elements, so the index is cleared straight after. If reading or
    // parsing then fails, the index stays empty.
    document = std::make_unique<CXMLDocument>(kBookTextMode);
    index.clear();
    changed = false;
    std::unique_ptr<CStr> text(ReadFileData(path.c_str(), nullptr, nullptr, "rb"));
    if (!text || text->length <= 0 || document->Parse(text->length, text->data, nullptr) != kXMLParsed)
        return;
    if (!document->root)
        return;
    for (CXMLElement* entry = document->root->child; entry; entry = entry->next) {
        const char* email = entry->GetAttribute("email");
        // emplace keeps the first of several entries with the same address, so Find returns the
        // one nearest the start of the book.
        if (email && *email)
            index.emplace(IndexKey(email), entry);
    }
}

bool CMailboxAddressBook::Save(const std::string& path)
{
    // An unchanged book counts as saved, and the file is not touched.
    if (!changed)
        return true;
    CStr text;
    if (document && document->root) {
        document->root->Write(text, kEscapeXmlFromUtf8);
        text.AppendSz("\r\n");
    }
    if (!WriteMailboxFile(path, std::string(text.data ? text.data : "", static_cast<size_t>(text.length))))
        return false;
    // Cleared only after a successful write, so that a later Save tries again after a failure.
    changed = false;
    return true;
}

CXMLElement* CMailboxAddressBook::Root() const
{
    return document ? document->root : nullptr;
}

int32_t CMailboxAddressBook::Count() const
{
    int32_t count = 0;
    for (CXMLElement* entry = Root() ? Root()->child : nullptr; entry; entry = entry->next)
        ++count;
    return count;
}

CXMLElement* CMailboxAddressBook::EntryAt(int32_t n) const
{
    CXMLElement* entry = Root() ? Root()->child : nullptr;
    for (int32_t at = 1; entry && at < n; ++at)
        entry = entry->next;
    // The loop does not run for n below 1 and would leave the first child in entry, so such an n
    // is turned into null here. For n = 3 the loop follows two links; past the end, entry is
    // already null.
    return n >= 1 ? entry : nullptr;
}

CXMLElement* CMailboxAddressBook::Find(const std::string& email) const
{
    auto found = index.find(IndexKey(email.c_str()));
    return found == index.end() ? nullptr : found->second;
}

CXMLElement* CMailboxAddressBook::EnsureRoot()
{
    if (!document)
        document = std::make_unique<CXMLDocument>(kBookTextMode);
    if (!document->root)
        document->root = new CXMLElement(kBookRoot, kBookTextMode, 0);
    return document->root;
}

int32_t CMailboxAddressBook::SetEntry(std::unique_ptr<CXMLElement> entry)
{
    CXMLElement* root = EnsureRoot();
    changed = true;
    std::string email = Attribute(*entry, "email");
    std::string key = IndexKey(email.c_str());
    // An entry without an address is never matched against the book, so several of them can stand
    // side by side.
    if (CXMLElement* old = email.empty() ? nullptr : Find(email)) {
        root->RemoveChild(old);
        // The index is pointed at the new element because the old one is gone. The pointer has to
        // be read before release() empties entry.
        index[key] = entry.get();
        root->AddChild(entry.release());
        return kAddressChanged;
    }
    CXMLElement* lastEntry = nullptr;
    for (CXMLElement* child = root->child; child; child = child->next) {
        if (child->name && std::strcmp(child->name, kEntry) == 0)
            lastEntry = child;
    }
    CXMLElement* added = entry.release();
    // Linked in by hand, because the new element belongs after the last "addr" and not after
    // whatever else follows it. With the children addr A, note, a new addr B gives A, B, note.
    if (lastEntry) {
        added->parent = root;
        added->next = lastEntry->next;
        lastEntry->next = added;
    } else {
        root->AddChild(added);
    }
    if (!email.empty())
        index[key] = added;
    return kAddressAdded;
}

bool CMailboxAddressBook::Delete(const std::string& email)
{
    auto found = index.find(IndexKey(email.c_str()));
    if (found == index.end())
        return false;
    // The element is removed first, since the index entry that is erased next holds the pointer to
    // it.
    Root()->RemoveChild(found->second);
    index.erase(found);
    changed = true;
    return true;
}

void CMailboxAddressBook::DeleteAll(std::vector<std::string>* emails)
{
    CXMLElement* root = Root();
    for (CXMLElement* entry = root ? root->child : nullptr; entry;) {
        // The next link is read before RemoveChild, as entry must not be used after it.
        CXMLElement* next = entry->next;
        if (entry->name && std::strcmp(entry->name, kEntry) == 0) {
            std::string email = Attribute(*entry, "email");
            if (emails && !email.empty())
                emails->push_back(email);
            root->RemoveChild(entry);
            changed = true;
        }
        entry = next;
    }
    index.clear();
}

std::unique_ptr<CXMLElement> CMailboxAddressBook::NewEntry()
{
    return std::make_unique<CXMLElement>(kEntry, kBookTextMode, 0);
}

void CMailboxAddressBook::AddressToContact(const CXMLElement& entry, CContact& contact)
{
    std::string name = Attribute(entry, "name");
    std::string first = Attribute(entry, "firstname");
    std::string last = Attribute(entry, "lastname");
    // The two parts are joined only when both are present. With "firstname" alone, the full name
    // is still taken from "name".
    std::string full = !first.empty() && !last.empty() ? first + ' ' + last : name;
    if (last.empty()) {
        // "Last, First" is the book's way of writing a name in that order.
        size_t comma = full.find(',');
        size_t blank = full.find(' ');
        std::string before;
        std::string after;
        // A comma wins over a blank. "Doe, Jane" gives last "Doe" and before "Jane", while "Jane
        // Ann Doe" splits at the first blank into "Jane" and "Ann Doe". A single word such as
        // "Jane" has neither, so both parts stay empty.
        if (comma != std::string::npos) {
            last = TrimmedView(std::string_view(full).substr(0, comma));
            before = TrimmedView(std::string_view(full).substr(comma + 1));
        } else if (blank != std::string::npos) {
            before = full.substr(0, blank);
            last = TrimmedView(std::string_view(full).substr(blank + 1));
        }
        // A stored "firstname" takes precedence over the one split out of the full name.
        if (first.empty())
            first = before;
    }
    AddText(contact, "EA", Attribute(entry, "email"), nullptr, "ea");
    AddText(contact, "NICK", name);
    AddText(contact, "FULL", full);
    AddText(contact, "FIRST", first);
    AddText(contact, "MID", Attribute(entry, "midname"));
    AddText(contact, "LAST", last);
    AddText(contact, "JOB", Attribute(entry, "jobtitle"));
    AddText(contact, "CO", Attribute(entry, "company"));
    // "phone" is written from the first telephone field, which may be the
    // home one: the same number is not read twice.
    std::string phone = Attribute(entry, "phone");
    std::string homePhone = Attribute(entry, "phonehome");
    if (phone != homePhone)
        AddText(contact, "ADDRPHONE", phone, "Work", "phone");
    AddText(contact, "ADDRPHONE", homePhone, "Home", "phone");
    AddText(contact, "PHONEMOB", Attribute(entry, "phonemobile"), nullptr, "phone");
    AddText(contact, "ADDRFAX", Attribute(entry, "fax"), "Work", "phone");
}

std::unique_ptr<CXMLElement> CMailboxAddressBook::ContactToAddress(const CContact& contact)
{
    std::unique_ptr<CXMLElement> entry = NewEntry();
    std::string text;
    if (contact.DisplayName(text, false))
        entry->SetAttribute("name", text.c_str());
    // The same string is used for both queries, so it is emptied to keep the display name out of
    // the address.
    text.clear();
    if (contact.PreferredEmail(text))
        entry->SetAttribute("email", text.c_str());
    // A null group accepts a telephone field of any group, so a contact with only a Home number
    // gets that number in both "phone" and "phonehome".
    SetFromField(*entry, "phone", contact, "ADDRPHONE", nullptr);
    SetFromField(*entry, "lastname", contact, "LAST", nullptr);
    SetFromField(*entry, "firstname", contact, "FIRST", nullptr);
    SetFromField(*entry, "midname", contact, "MID", nullptr);
    SetFromField(*entry, "jobtitle", contact, "JOB", nullptr);
    SetFromField(*entry, "company", contact, "CO", nullptr);
    SetFromField(*entry, "phonehome", contact, "ADDRPHONE", "Home");
    SetFromField(*entry, "phonemobile", contact, "PHONEMOB", nullptr);
    SetFromField(*entry, "fax", contact, "ADDRFAX", nullptr);
    return entry;
}
