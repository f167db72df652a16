// xCard, the XML form of vCard: contacts written as "vcard" elements
// (wrapped in a namespaced "vcards" element when there are several).
#pragma once

#include "users/contacts/contact_vcard_format.h"

class CStr;

class CContactXCardFormat : public CContactVCardFormat {
public:
    CContactXCardFormat() = default;
    ~CContactXCardFormat() override = default;

    // Without text: the extension begins with "xml" or "xCard"; with text:
    // the text holds "<vcard" (any case).
    bool IsFormat(std::string_view fileName, const std::string* text) override;
    // kContactNotFormat when the text is not well-formed XML; otherwise
    // kContactNothing (xCard is not read into contacts).
    int32_t Read(std::string_view text) override;
    // Replaces out with the XML document; kContactNothing without contacts
    // or out.
    int32_t Write(ContactList* contacts, std::string* out) override;

private:
    void WriteField(CStr& xml, const CContactField& field) const;
};
