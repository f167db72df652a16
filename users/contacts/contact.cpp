/*
 * Builds on the field list to give a contact its name, address and summary texts, its sort keys,
 * its picture and its file form. The texts are worked out from the fields on each call, while the
 * picture bytes are kept apart in icon_. A picture can arrive through Append as an ICON field or
 * through ReadContactFile as an ICONDATA line, and both paths decode it with Base64Bytes. Sort
 * keys sit in the flags of the fields, so a key goes stale when a group, name or type changes, and
 * SortByKey computes them afresh.
 */
#include "users/contacts/contact.h"

#include "foundation/codecs/base64.h"
#include "foundation/images/image_probe.h"
#include "foundation/files/path_names.h"
#include "foundation/text/ascii_case.h"
#include "users/contacts/contact_result.h"

#include <cstdlib>

namespace {

constexpr const char* kContactFileHeader = "VERSION#TWKCNT(integer)=1\n";
// Stops before the value type and number, so the reader accepts a header line with other text
// after the bracket, while the writer gives the full line above.
constexpr std::string_view kContactFileMark = "VERSION#TWKCNT(";

uint32_t GroupRank(const std::string& group)
{
    if (group == "Work")
        return 8;
    if (group == "Home")
        return 16;
    return group.empty() ? 32 : 24;
}

// The first match wins, so the order of the tests counts: an ADDRLST field of type "text" in group
// Work gets 8 + 8 + 0 = 16 and does not reach the 255 of plain text. FULL to LAST get 3 to 9
// whatever their group, unless the type is "ea" or "phone".
uint32_t FieldSortKey(const CContactField& field)
{
    static constexpr const char* kAddressParts[] = {"ADDRLST", "ADDRLLOCAL", "ADDRLREG", "ADDRLPC",
                                                    "ADDRLCC", "ADDRLPOBOX", "ADDRL"};
    static constexpr const char* kNames[] = {"FULL", "TITLE", "JOB", "CO", "FIRST", "MID", "LAST"};
    const uint32_t rank = GroupRank(field.group);
    if (field.type == "ea")
        return rank;
    if (field.type == "phone")
        return rank + 1;
    for (uint32_t i = 0; i < 7; i++) {
        if (field.name == kNames[i])
            return 3 + i;
    }
    for (uint32_t i = 0; i < 7; i++) {
        if (field.name == kAddressParts[i])
            return rank + 8 + i;
    }
    if (field.type == "addr")
        return rank + 15;
    if (field.type == "text" || field.type == "string")
        return 255;
    return 0;
}

std::string Base64Text(const std::string& bytes)
{
    char* encoded = nullptr;
    const int32_t length =
        Base64Encode(bytes.data(), static_cast<int32_t>(bytes.size()), &encoded, 0);
    std::string text = encoded ? std::string(encoded, static_cast<size_t>(length)) : std::string();
    std::free(encoded);
    return text;
}

// The length is carried along because picture bytes may hold zeros, at which a plain C string
// would end. A null buffer yields an empty string.
std::string Base64Bytes(const std::string& text)
{
    char* decoded = nullptr;
    const int32_t length = Base64Decode(text.c_str(), &decoded);
    std::string bytes = decoded ? std::string(decoded, static_cast<size_t>(length)) : std::string();
    std::free(decoded);
    return bytes;
}

// The bytes win over the group: PNG data in a group GIF gives ".png". The group decides only when
// detection fails or gives a number outside the table.
const char* PictureExtension(const std::string& bytes, const std::string& group)
{
    int32_t kind = 0;
    if (DetectImageType(bytes.size(), bytes.data(), &kind) == 0) {
        static constexpr const char* kByKind[] = {".gif", ".png", ".jpg", ".bmp", ".tif"};
        if (kind >= 0 && kind < 5)
            return kByKind[kind];
    }
    if (AsciiEqualNoCase(group, "PNG"))
        return ".png";
    if (AsciiEqualNoCase(group, "BMP"))
        return ".bmp";
    if (AsciiEqualNoCase(group, "GIF"))
        return ".gif";
    if (AsciiStartsWithNoCase(group, "TIF"))
        return ".tif";
    return ".jpg";
}

}  // namespace

void CContact::SortByKey()
{
    ComputeSortKeys();
    // The qualified name is needed: a plain call would enter this override again without end.
    CContactFieldList::SortByKey();
}

bool CContact::Append(std::unique_ptr<CContactField> field)
{
    if (field && field->name == "ICON" && field->type == "base64") {
        std::string picture = Base64Bytes(field->value);
        field->type = "string";
        std::string fileName;
        // Uses the fields already in the contact, so an ICON appended before the name fields gets
        // no name from them.
        DisplayName(fileName, false);
        SanitizeFileNameIn(fileName.data(), static_cast<int32_t>(fileName.size()), 0, 0, 1);
        fileName += PictureExtension(picture, field->group);
        field->value = std::move(fileName);
        icon_ = std::move(picture);
    }
    return CContactFieldList::Append(std::move(field));
}

bool CContact::PreferredEmail(std::string& out) const
{
    const CContactField* chosen = nullptr;
    const CContactField* withoutGroup = nullptr;
    for (const auto& field : fields_) {
        if (field->type != "ea" || field->value.empty())
            continue;
        if (field->IsPreferred()) {
            chosen = field.get();
            break;
        }
        if (!withoutGroup && field->group.empty())
            withoutGroup = field.get();
        if (!chosen)
            chosen = field.get();
    }
    // chosen cannot be null here, since the pass that sets withoutGroup also sets chosen when it
    // was still null.
    if (withoutGroup && !chosen->IsPreferred())
        chosen = withoutGroup;
    out = chosen ? chosen->value : std::string();
    return !out.empty();
}

bool CContact::DisplayName(std::string& out, bool nicknameFirst) const
{
    auto value = [this](const char* name) {
        const char* text = GetValue(name, nullptr);
        return std::string(text ? text : "");
    };
    out.clear();
    if (nicknameFirst)
        out = value("NICK");
    if (out.empty())
        out = value("FULL");
    if (out.empty()) {
        const std::string first = value("FIRST");
        const std::string last = value("LAST");
        out = first.empty() || last.empty() ? first + last : first + " " + last;
    }
    if (out.empty() && !nicknameFirst)
        out = value("NICK");
    if (out.empty()) {
        const std::string job = value("JOB");
        const std::string company = value("CO");
        // Both are needed; a job without a company falls through to the preferred address.
        if (!job.empty() && !company.empty())
            out = job + "," + company;
    }
    if (out.empty())
        PreferredEmail(out);
    return !out.empty();
}

bool CContact::DisplayAddress(std::string& out) const
{
    std::string address;
    std::string name;
    const bool hasAddress = PreferredEmail(address);
    const bool hasName = DisplayName(name, true);
    if (!hasAddress && !hasName)
        return false;
    // DisplayName falls back to the address itself, so an address x alone gives "x" <x>, while a
    // name alone leaves the angle brackets empty.
    out = "\"" + (hasName ? name : address) + "\" <" + address + ">";
    return true;
}

void CContact::Summary(std::string& out) const
{
    const char* nick = GetValue("NICK", nullptr);
    if (nick)
        out = std::string(nick) + ",";
    const char* full = GetValue("FULL", nullptr);
    if (full)
        out += full;
    if (!out.empty())
        out += "\r\n";
    const char* job = GetValue("JOB", nullptr);
    const char* company = GetValue("CO", nullptr);
    if (job || company) {
        if (job)
            out += std::string(job) + ",";
        if (company)
            out += company;
        out += "\r\n";
    }
    const char* notes = GetValue("NOTES", nullptr);
    if (notes)
        out += std::string(notes) + "\r\n";
    for (const auto& field : fields_) {
        if (field->type != "addr")
            continue;
        field->WriteLine(out, false, false, false);
        out += "\r\n";
    }
}

void CContact::ComputeSortKeys()
{
    // The key goes in from bit 8 up and the flags outside the mask survive: a Work phone has key 8
    // + 1 = 9, stored as 0x900.
    for (auto& field : fields_)
        field->flags = (field->flags & ~kContactFieldKeyMask) | (FieldSortKey(*field) << 8);
    sorted = false;
}

void CContact::RenameGroup(const std::string& oldGroup, const std::string& newGroup, uint32_t flags)
{
    for (auto& field : fields_) {
        if (field->group != oldGroup)
            continue;
        if (field->group != newGroup)
            field->group = newGroup;
        // Replaces the whole flag word, stored sort key included. The new group does not update
        // the key either; that takes another ComputeSortKeys.
        if (flags != 0)
            field->flags = flags;
    }
}

void CContact::WriteContactFile(std::string& out)
{
    out = kContactFileHeader;
    WriteLines(out, true, true, true);
    if (HasIcon()) {
        // The name and TWKCNT must stay as ReadContactFile looks them up, or the picture would
        // remain an ordinary field after reading.
        out += "ICONDATA#TWKCNT(base64)=";
        out += Base64Text(icon_);
        out += '\n';
    }
}

int32_t CContact::ReadContactFile(std::string_view text)
{
    if (text.substr(0, kContactFileMark.size()) != kContactFileMark)
        return kContactNotFormat;
    const size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos)
        return kContactNotFormat;
    ParseLines(text.substr(lineEnd));
    // The picture line is no field; a repeated one is dropped as well, so
    // the fields read are the fields a rewrite gives back.
    bool first = true;
    // Each pass removes the field it found, which ends the loop. Without such a line icon_ keeps
    // its earlier value.
    while (const CContactField* data = FindFieldAt("ICONDATA", "TWKCNT", 0)) {
        std::unique_ptr<CContactField> taken = RemoveField(data);
        if (first)
            icon_ = Base64Bytes(taken->value);
        first = false;
    }
    return kContactOk;
}
