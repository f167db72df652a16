/*
 * Converts contacts to and from the XML form of vCard. Read parses the text into an element tree,
 * walks it with its own stack and gives each child of a vcard element to ReadProperty, which turns
 * one property into contact fields. Write goes the other way and appends each field to one growing
 * text through WriteField. Both directions look up an entry for the property or field code first,
 * and whatever has no entry is skipped.
 */
#include "users/contacts/contact_xcard_format.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/xml/xml_writer.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/text/string_trim.h"
#include "users/contacts/contact_result.h"
#include "users/contacts/contact_text.h"

#include <memory>
#include <vector>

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

// An element's name without its namespace prefix.
std::string_view LocalName(const CXMLElement* element)
{
    // A null name counts as empty. "x:vcard" has its last colon at 1, so the text from 2 on,
    // "vcard", is returned; the view points into the element and is good only as long as the
    // document lives.
    std::string_view name = element->name ? element->name : "";
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string ElementText(const CXMLElement* element)
{
    return element->length > 0 ? std::string(element->data, static_cast<size_t>(element->length)) : std::string();
}

}  // namespace

bool CContactXCardFormat::IsFormat(std::string_view fileName, const std::string* text)
{
    // Text, when given, decides alone and the file name is not looked at. "<vcards" matches too,
    // as it begins with the same characters.
    if (text)
        return FindNoCaseFrom(*text, "<vcard") != std::string_view::npos;
    const std::string_view extension = ContactFileExtension(fileName);
    return extension.substr(0, 3) == "xml" || extension.substr(0, 5) == "xCard";
}

int32_t CContactXCardFormat::Read(std::string_view text)
{
    CXMLDocument document(1);
    CStr error;
    // Nothing is added before this point, so a text that does not parse leaves no contacts from
    // this call.
    if (document.Parse(static_cast<int32_t>(text.size()), text.data(), &error) != kXMLParsed)
        return kContactNotFormat;
    int32_t result = kContactNothing;
    // Every element of the document in order, without recursion.
    std::vector<CXMLElement*> pending;
    if (document.root)
        pending.push_back(document.root);
    while (!pending.empty()) {
        CXMLElement* element = pending.back();
        pending.pop_back();
        // Only elements other than vcard have their children put on the stack; the children of a
        // vcard are its properties and go to ReadProperty.
        if (!AsciiEqualNoCase(LocalName(element), "vcard")) {
            std::vector<CXMLElement*> children;
            for (CXMLElement* child = element->child; child; child = child->next)
                children.push_back(child);
            // The stack is popped from its end, so children go on in reverse: for A, B, C it holds
            // C, B, A and A is taken next, which keeps document order.
            pending.insert(pending.end(), children.rbegin(), children.rend());
            continue;
        }
        auto contact = std::make_unique<CContact>();
        for (CXMLElement* property = element->child; property; property = property->next)
            ReadProperty(*contact, *property);
        // A vcard that gave no field is dropped and does not change the result.
        if (contact->Count() > 0) {
            AddContact(contact);
            result = kContactOk;
        }
    }
    return result;
}

void CContactXCardFormat::ReadProperty(CContact& contact, CXMLElement& property) const
{
    const CContactField* entry = EntryForProperty(LocalName(&property));
    if (!entry)
        return;
    // Upper case lets the comparisons with "TEL", "N" and "ADR" below hold for a name in any case.
    const std::string name = ContactUpper(LocalName(&property));
    std::string code = entry->value;
    std::string group;
    uint32_t flags = 0;
    // The parameters are gathered in a pass of their own before a value is added, because the
    // code, group and flags they give apply to the fields made further down.
    for (CXMLElement* part = property.child; part; part = part->next) {
        if (!AsciiEqualNoCase(LocalName(part), "parameters"))
            continue;
        for (CXMLElement* parameter = part->child; parameter; parameter = parameter->next) {
            if (AsciiEqualNoCase(LocalName(parameter), "pref"))
                flags |= kContactFieldPreferred;
            if (!AsciiEqualNoCase(LocalName(parameter), "type"))
                continue;
            for (CXMLElement* value = parameter->child; value; value = value->next) {
                const std::string word = ElementText(value);
                static constexpr const char* kKinds[][2] = {
                    {"cell", "PHONEMOB"}, {"fax", "ADDRFAX"}, {"voice", "ADDRPHONE"}, {"pager", "PAGER"}};
                bool kind = false;
                for (const auto& each : kKinds) {
                    // Kind words count only for a telephone. "cell" then "voice" stays PHONEMOB,
                    // and "voice" then "cell" goes from ADDRPHONE to PHONEMOB, so their order does
                    // not matter; "fax" then "voice" ends as ADDRPHONE, the last word winning.
                    if (name == "TEL" && AsciiEqualNoCase(word, each[0])) {
                        // A voice number on a mobile stays a mobile number.
                        if (code != "PHONEMOB" || AsciiEqualNoCase(word, "cell"))
                            code = each[1];
                        kind = true;
                    }
                }
                // The first word that is no telephone kind becomes the group, and later ones are
                // ignored: "cell", "work", "home" gives "Work". Words other than work and home
                // keep their spelling.
                if (!kind && group.empty())
                    group = AsciiEqualNoCase(word, "work") ? "Work" : AsciiEqualNoCase(word, "home") ? "Home" : word;
            }
        }
    }
    // Values are trimmed and blank ones make no field, so a vcard holding only blank values stays
    // empty and Read drops it. The group and flags gathered above go with each field.
    auto add = [&](const char* fieldCode, const std::string& value) {
        const std::string trimmed(TrimmedView(value));
        if (!trimmed.empty())
            contact.Add(fieldCode, trimmed.c_str(), group.c_str(), entry->type.c_str(), flags, false);
    };
    // Adds one field for each child whose name is in the table, so a part given twice makes two
    // fields. Children not in the table, among them "parameters", are passed over.
    auto addParts = [&](const char* const (*parts)[2], size_t count) {
        for (CXMLElement* part = property.child; part; part = part->next) {
            for (size_t i = 0; i < count; i++) {
                if (AsciiEqualNoCase(LocalName(part), parts[i][0]))
                    add(parts[i][1], ElementText(part));
            }
        }
    };
    if (name == "N") {
        static constexpr const char* kNameParts[][2] = {
            {"surname", "LAST"}, {"given", "FIRST"}, {"additional", "MID"}, {"prefix", "TITLE"}};
        addParts(kNameParts, 4);
        return;
    }
    if (name == "ADR") {
        static constexpr const char* kAddressParts[][2] = {{"ext", "ADDR"},          {"street", "ADDRLST"},
                                                           {"locality", "ADDRLLOCAL"}, {"region", "ADDRLREG"},
                                                           {"code", "ADDRLPC"},        {"country", "ADDRLCC"}};
        addParts(kAddressParts, 6);
        return;
    }
    // For the other properties the first child that is not "parameters" is the value, whatever its
    // element name; the return leaves any further values unread. "tel:555" loses its first four
    // characters and is stored as "555".
    for (CXMLElement* part = property.child; part; part = part->next) {
        if (AsciiEqualNoCase(LocalName(part), "parameters"))
            continue;
        std::string value = ElementText(part);
        if (AsciiStartsWithNoCase(value, "tel:"))
            value.erase(0, 4);
        add(code.c_str(), value);
        return;
    }
}

void CContactXCardFormat::WriteField(CStr& xml, const CContactField& field) const
{
    const CContactField* entry = EntryForCode(field.name);
    if (!entry)
        return;
    XMLWriteOpenTag(xml, nullptr, -1, entry->name.c_str(), 0);
    // The parameters and type elements are written even when neither a group nor a kind follows. A
    // mobile number in group "Home" gets the texts "home" and "cell", which ReadProperty reads
    // back as group "Home" and code PHONEMOB.
    xml.AppendSz("<parameters><type>");
    if (!field.group.empty()) {
        const std::string group =
            field.group == "Work" ? "work" : field.group == "Home" ? "home" : field.group;
        AppendTextElement(xml, "text", group);
    }
    // The reverse of the kinds table in ReadProperty; a kind added to one needs its pair in the
    // other to survive writing and reading.
    static constexpr const char* kKinds[][2] = {
        {"PHONEMOB", "cell"}, {"ADDRFAX", "fax"}, {"ADDRPHONE", "voice"}, {"PAGER", "pager"}};
    for (const auto& kind : kKinds) {
        if (field.name == kind[0])
            AppendTextElement(xml, "text", kind[1]);
    }
    xml.AppendSz("</type>\r\n</parameters>\r\n");
    // The field's type picks the element name, with plain text for types not listed. The "tel:"
    // put before a phone number is what ReadProperty takes off again.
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
    // out is left untouched on this return.
    if (!contacts || contacts->empty() || !out)
        return kContactNothing;
    CStr xml;
    XMLWriteHeader(xml, -1, "UTF-8");
    // An XML document has one root element, so two or more contacts need the "vcards" wrapper; a
    // single vcard is the root itself.
    const bool wrapped = contacts->size() > 1;
    if (wrapped) {
        // The tag is left open here so that the namespace can be written into it; the ">" appended
        // afterwards closes it.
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
    // A null data pointer is replaced by an empty string, since assign must not be given null.
    out->assign(xml.data ? xml.data : "", static_cast<size_t>(xml.length));
    return kContactOk;
}
