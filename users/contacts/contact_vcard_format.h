// vCard (2.1, 3.0 and 4.0): contacts read from cards, including the labelled
// items of address-book programs, and written in the chosen version.
#pragma once

#include "users/contacts/contact_format.h"

#include <vector>

class CContactVCardFormat : public CContactFormat {
public:
    CContactVCardFormat();
    ~CContactVCardFormat() override = default;

    // Without text: the extension begins with "vcf" or "vcard"; with text:
    // the text holds "BEGIN:VCARD" (any case).
    bool IsFormat(std::string_view fileName, const std::string* text) override;
    // kContactOk when at least one card gave a field, else kContactNothing.
    // A card without "END:VCARD" ends the reading. Fields of a labelled item
    // ("item1.EMAIL" with "item1.X-ABLabel") take the item's label as group.
    int32_t Read(std::string_view text) override;
    // Appends every contact as a card of the chosen version; fields whose
    // code has no property, and fields already marked written, are left
    // out (writing marks them). kContactNothing without list or out.
    int32_t Write(ContactList* contacts, std::string* out) override;

    // 0 = 2.1, 1 = 3.0, 2 = 4.0.
    int version = 0;

protected:
    // The dictionary entry that writes a field code, or null.
    const CContactField* EntryForCode(const std::string& code) const;
    // The first dictionary entry of a property name (any case), or null.
    const CContactField* EntryForProperty(std::string_view property) const;

private:
    void ReadLine(CContact& contact, std::string_view line, std::vector<std::string>& itemOfField);
    void WriteParameter(std::string& out, const std::string& text) const;

    CContactFieldList vcardDictionary_;
};
