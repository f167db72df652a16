/*
 * Recognises and reads a text holding one contact, leaving the parsing to CContact and adding the
 * contact only when that succeeds; writing is refused.
 */
#include "users/contacts/contact_file_format.h"

#include "foundation/text/search.h"
#include "users/contacts/contact_result.h"
#include "users/contacts/contact_text.h"

bool CContactFileFormat::IsFormat(std::string_view fileName, const std::string* text)
{
    // When text is given it alone decides, and the file name is ignored.
    if (text)
        return FindNoCaseFrom(*text, "VERSION#TWKCNT(integer)=1") != std::string_view::npos;
    const std::string_view extension = ContactFileExtension(fileName);
    return extension.substr(0, 3) == "dat" || extension.substr(0, 3) == "cnt";
}

int32_t CContactFileFormat::Read(std::string_view text)
{
    auto contact = std::make_unique<CContact>();
    const int32_t result = contact->ReadContactFile(text);
    if (result == kContactOk)
        AddContact(contact);
    return result;
}

int32_t CContactFileFormat::Write(ContactList*, std::string*)
{
    return kContactNoWriter;
}
