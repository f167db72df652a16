#include "users/contacts/contact_xcard_format.h"

#include "core/xml_document.h"
#include "core/xml_writer.h"
#include "users/contacts/contact_result.h"
#include "users/contacts/contact_text.h"

namespace {

constexpr const char* kXCardNamespace = "urn:ietf:params:xml:ns:vcard-4.0";

void AppendCloseTag(CStr& xml, const std::string& name)
{
    xml.AppendSz("</");
    xml.AppendSz(name.c_str());
    xml.AppendSz(">");
}

void AppendTextElement(CStr& xml, const char* name, const std::string& text)
{
    XMLWriteElement(xml, -1, name, static_cast<int32_t>(text.size()), text.empty() ? nullptr : text.c_str());
}

}  // namespace

bool CContactXCardFormat::IsFormat(std::string_view fileName, const std::string* text)
{
    if (text)
        return ContactFindNoCase(*text, "<vcard") != std::string_view::npos;
    const std::string_view extension = ContactFileExtension(fileName);
    return extension.substr(0, 3) == "xml" || extension.substr(0, 5) == "xCard";
}

int32_t CContactXCardFormat::Read(std::string_view text)
{
    CXMLDocument document;
    CStr error;
    if (document.Parse(static_cast<int32_t>(text.size()), text.data(), &error) != kXMLParsed)
        return kContactNotFormat;
    return kContactNothing;
}

void CContactXCardFormat::WriteField(CStr& xml, const CContactField& field) const
{
    const CContactField* entry = EntryForCode(field.name);
    if (!entry)
        return;
    XMLWriteOpenTag(xml, nullptr, -1, entry->name.c_str(), 0);
    xml.AppendSz("<parameters><type>");
    if (!field.group.empty()) {
        const std::string group =
            field.group == "Work" ? "work" : field.group == "Home" ? "home" : field.group;
        AppendTextElement(xml, "text", group);
    }
    static constexpr const char* kKinds[][2] = {
        {"PHONEMOB", "cell"}, {"ADDRFAX", "fax"}, {"ADDRPHONE", "voice"}, {"PAGER", "pager"}};
    for (const auto& kind : kKinds) {
        if (field.name == kind[0])
            AppendTextElement(xml, "text", kind[1]);
    }
    xml.AppendSz("</type>\r\n</parameters>\r\n");
    if (field.type == "phone")
        AppendTextElement(xml, "uri", "tel:" + field.value);
    else if (field.type == "datetime")
        AppendTextElement(xml, "date-time", field.value);
    else if (field.type == "date")
        AppendTextElement(xml, "date", field.value);
    else if (field.type == "url")
        AppendTextElement(xml, "uri", field.value);
    else
        AppendTextElement(xml, "text", field.value);
    AppendCloseTag(xml, entry->name);
    xml.AppendSz("\r\n");
}

int32_t CContactXCardFormat::Write(ContactList* contacts, std::string* out)
{
    if (!contacts || contacts->empty() || !out)
        return kContactNothing;
    CStr xml;
    XMLWriteHeader(xml, -1, "UTF-8");
    const bool wrapped = contacts->size() > 1;
    if (wrapped) {
        XMLWriteOpenTag(xml, nullptr, -1, "vcards", 1);
        XMLWriteNamespace(xml, 0, nullptr, -1, kXCardNamespace);
        xml.AppendSz(">\r\n");
    }
    for (const auto& contact : *contacts) {
        xml.AppendSz("<vcard>");
        for (size_t i = 0; i < contact->Count(); i++)
            WriteField(xml, *contact->At(i));
        xml.AppendSz("</vcard>\r\n");
    }
    if (wrapped)
        xml.AppendSz("</vcards>\r\n");
    out->assign(xml.data ? xml.data : "", static_cast<size_t>(xml.length));
    return kContactOk;
}
