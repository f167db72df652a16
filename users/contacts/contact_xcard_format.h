// xCard, the XML form of vCard: contacts written as "vcard" elements
// (wrapped in a namespaced "vcards" element when there are several).
#pragma once

#include "users/contacts/contact_vcard_format.h"

class CStr;
class CXMLElement;

class CContactXCardFormat : public CContactVCardFormat {
public:
    CContactXCardFormat() = default;
    ~CContactXCardFormat() override = default;

    // Without text: the extension begins with "xml" or "xCard"; with text:
    // the text holds "<vcard" (any case).
    bool IsFormat(std::string_view fileName, const std::string* text) override;
    // kContactNotFormat when the text is not well-formed XML. Otherwise every
    // "vcard" element (any namespace prefix, anywhere in the document) with
    // a known property becomes a contact: kContactOk, or kContactNothing when
    // none did. Property names are taken in any case; the "type" texts give
    // the group and the telephone kind, "n" and "adr" their parts, a "tel:"
    // URI its number.
    int32_t Read(std::string_view text) override;
    // Replaces out with the XML document; kContactNothing without contacts
    // or out.
    int32_t Write(ContactList* contacts, std::string* out) override;

private:
    void WriteField(CStr& xml, const CContactField& field) const;
    // Adds the fields of one property element to contact.
    void ReadProperty(CContact& contact, CXMLElement& property) const;
};
