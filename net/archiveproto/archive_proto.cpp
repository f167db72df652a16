// Index names, the add action, references and attribute values.
#include "net/archiveproto/archive_proto.h"

#include "foundation/text/binstr.h"
#include "foundation/text/markup_escape.h"

// Translates between the wire's words and the program's values: index names, add actions,
// references and XML attributes. The functions keep no state, and failure shows in the result:
// kArchiveIndexNone, an empty name or false.
int ArchiveIndexFromName(std::string_view name)
{
    if (name == "eml")
        return kArchiveIndexEml;
    if (name == "xml")
        return kArchiveIndexXml;
    return kArchiveIndexNone;
}

const char* ArchiveIndexName(int index)
{
    switch (index) {
    case kArchiveIndexEml:
        return "eml";
    case kArchiveIndexXml:
        return "xml";
    default:
        return "";
    }
}

int ArchiveAddIndex(std::string_view action, std::string_view indexParam)
{
    if (action.substr(0, 3) != "add")
        return kArchiveIndexNone;
    std::string_view rest = action.substr(3);
    // A suffix wins over indexParam: "addfoo" with "eml" is unknown, not eml.
    return ArchiveIndexFromName(rest.empty() ? indexParam : rest);
}

bool ParseArchiveRef(std::string_view text, int64_t& ref)
{
    // Nineteen digits stay below 10^19, which fits 64 unsigned bits, so the sum cannot wrap and
    // one comparison with INT64_MAX at the end is enough. Leading zeros count as digits, and ref
    // is untouched on failure.
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > static_cast<uint64_t>(INT64_MAX))
        return false;
    ref = static_cast<int64_t>(value);
    return true;
}

void AppendXmlAttribute(std::string& out, const char* name, std::string_view value)
{
    CStr escaped;
    escaped.AppendEscaped(static_cast<int32_t>(value.size()), value.data(), kEscapeXmlFromUtf8);
    out += ' ';
    out += name;
    out += "=\"";
    out.append(escaped.data ? escaped.data : "", static_cast<size_t>(escaped.length));
    out += '"';
}
