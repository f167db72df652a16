// The base of every contact format: the contacts read from a text, the
// format's name table and the labels of labelled items.
#pragma once

#include "users/contacts/contact.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

using ContactList = std::vector<std::unique_ptr<CContact>>;

class CContactFormat {
public:
    CContactFormat() = default;
    CContactFormat(const CContactFormat&) = delete;
    CContactFormat& operator=(const CContactFormat&) = delete;
    virtual ~CContactFormat() = default;

    // True when the file name (text null) or the text looks like this format.
    virtual bool IsFormat(std::string_view fileName, const std::string* text) = 0;
    // Reads the contacts of the text: kContactOk, or a ContactResult code.
    virtual int32_t Read(std::string_view text) = 0;
    // Writes the contacts into out (replacing or appending, per format).
    virtual int32_t Write(ContactList* contacts, std::string* out) = 0;
    // Hands the contacts read over: kContactOk, or kContactNotOpen when none
    // was ever added.
    virtual int32_t TakeContacts(ContactList& out);

    // Takes the contact over; the caller's pointer is emptied.
    void AddContact(std::unique_ptr<CContact>& contact);
    // Records label as the group that fields of itemGroup take.
    void AddLabel(const std::string& itemGroup, const std::string& label, uint32_t flags);
    // Renames each labelled item group in the contact to its label.
    void ApplyLabels(CContact& contact) const;

    const ContactList* Contacts() const { return contacts_.get(); }
    const CContactFieldList* Dictionary() const { return dictionary_; }

protected:
    std::unique_ptr<ContactList> contacts_;
    const CContactFieldList* dictionary_ = nullptr;
    CContactFieldList labels_;
};
