/*
 * Turns vCard text into contacts and contacts back into cards, both through one table that pairs
 * properties with field codes. Reading finds a card's bounds, joins its physical lines into
 * logical ones, and turns these into fields by table entry, parameters and property-specific
 * splitting. Item labels are collected along the way and applied once the whole card is read,
 * since a label can follow the fields it names. Writing goes the other way: it looks the entry up
 * by code, writes group words in the form of the chosen version, escapes the value and folds the
 * line.
 */
#include "users/contacts/contact_vcard_format.h"

#include "foundation/codecs/base64.h"
#include "foundation/codecs/quoted_printable.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/text/string_trim.h"
#include "users/contacts/contact_result.h"
#include "users/contacts/contact_text.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct VCardEntry {
    const char* property;
    const char* code;
    const char* group;
    const char* type;
};

// Order matters, because look-ups stop at the first match. Reading TEL finds the ADDRPHONE entry
// and leaves it to the parameters to switch to fax or mobile; writing JOB finds TITLE before ROLE,
// and LABELS finds CATEGORIES before X-ABLabel.
constexpr VCardEntry kVCardEntries[] = {
    {"SOURCE", "SRCURL", "", "url"},   {"KIND", "TYPE", "", "text"},
    {"FN", "FULL", "", "text"},        {"N", "FIRST", "", "text"},
    {"NICKNAME", "NICK", "", "text"},  {"PHOTO", "ICON", "", "text"},
    {"BDAY", "BDAY", "", "text"},      {"ANNIVERSARY", "ANNIV", "", "text"},
    {"GENDER", "GENDER", "", "text"},  {"ADR", "ADDR", "", "addr"},
    {"X-ABADR", "ADDRLCC", "", "text"}, {"X-ABUID", "GUID", "", "text"},
    {"TEL", "ADDRPHONE", "voice", "phone"}, {"TEL", "ADDRFAX", "fax", "phone"},
    {"TEL", "PHONEMOB", "cell", "phone"}, {"EMAIL", "ADDREA", "", "ea"},
    {"EMAIL", "EA", "", "text"},       {"IMPP", "ADDRIM", "", "text"},
    {"LANG", "LANG", "", "text"},      {"TZ", "ADDRTZ", "", "text"},
    {"GEO", "ADDRLLL", "", "text"},    {"TITLE", "JOB", "", "text"},
    {"ROLE", "JOB", "", "text"},       {"ORG", "CO", "", "text"},
    {"RELATED", "REL", "", "text"},    {"CATEGORIES", "LABELS", "", "text"},
    {"X-ABLabel", "LABELS", "", "text"}, {"NOTE", "NOTES", "", "text"},
    {"PRODID", "PROD", "", "text"},    {"REV", "REV", "", "text"},
    {"UID", "GUID", "", "text"},       {"URL", "URL", "", "url"},
    {"KEY", "SECKEY", "", "text"},     {"FBURL", "FBURL", "", "url"},
    {"CALADRURI", "CALSCHEDURI", "", "url"}, {"CALURI", "CALURI", "", "url"},
    {"XML", "XML", "", "text"},
};

constexpr std::string_view kLabelMark = "_$!<";

// Card lines one at a time, each built in line (reused, so memory stays
// within the longest line): cut at CR and LF, empty lines dropped; a line
// beginning with a blank or tab continues the previous one (without that
// blank), and a line whose parameters say QUOTED-PRINTABLE and that ends in
// its soft break "=" continues with the next line whole (without the "=").
template <class Visit>
void ForEachCardLine(std::string_view body, std::string& line, Visit&& visit)
{
    size_t at = 0;
    bool open = false;  // line holds a line not yet visited
    auto physical = [&]() -> std::string_view {
        const size_t end = std::min(body.find_first_of("\r\n", at), body.size());
        std::string_view piece = body.substr(at, end - at);
        at = end;
        while (at < body.size() && (body[at] == '\r' || body[at] == '\n'))
            ++at;
        return piece;
    };
    // Whether the line's parameters say QUOTED-PRINTABLE, once its colon
    // has come: what follows the colon never changes them, so a value of
    // millions of soft breaks reads them once, not once a break.
    enum class Quoted { kUnknown, kYes, kNo } quoted = Quoted::kUnknown;
    // A base64 value can also end in "=", as padding, so the last byte alone does not prove a soft
    // break; the parameters before the colon decide.
    auto softBreak = [&line, &quoted] {
        if (line.empty() || line.back() != '=')
            return false;
        if (quoted == Quoted::kUnknown) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                return false;
            quoted = FindNoCaseFrom(std::string_view(line).substr(0, colon), "QUOTED-PRINTABLE") !=
                             std::string_view::npos
                         ? Quoted::kYes
                         : Quoted::kNo;
        }
        return quoted == Quoted::kYes;
    };
    while (at < body.size()) {
        const std::string_view piece = physical();
        if (piece.empty())
            continue;
        // Tested before the folding rule, so a blank at the start of a line after a soft break
        // stays in the value instead of being taken as a fold mark.
        if (open && softBreak()) {
            line.pop_back();
            line.append(piece);
            continue;
        }
        if (open && (piece[0] == ' ' || piece[0] == '\t')) {
            line.append(piece.substr(1));
            continue;
        }
        // The finished line is handed out only when the next one begins, since until then a
        // continuation could still come. The view points into line, which is overwritten next, so
        // visit must copy what it keeps.
        if (open)
            visit(std::string_view(line));
        line.assign(piece);
        quoted = Quoted::kUnknown;
        open = true;
    }
    if (open)
        visit(std::string_view(line));
}

// The position of the first ch not escaped by a backslash, from start on.
size_t FindUnescaped(std::string_view text, char ch, size_t start = 0)
{
    for (size_t i = start; i < text.size(); i++) {
        // The byte after a backslash is skipped whatever it is: in a\;b;c a search for ";" passes
        // the one at 2 and returns 4.
        if (text[i] == '\\')
            i++;
        else if (text[i] == ch)
            return i;
    }
    return std::string_view::npos;
}

// A text value with its backslash escapes resolved ("\n" a line break,
// any other escaped byte standing for itself).
std::string UnescapeValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            i++;
            out += value[i] == 'n' || value[i] == 'N' ? '\n' : value[i];
        } else {
            out += value[i];
        }
    }
    return out;
}

// A value escaped for a card line: backslash, comma and semicolon escaped,
// line breaks as "\n" (a CR before a LF dropped).
std::string EscapeValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); i++) {
        const char c = value[i];
        if (c == '\r') {
            if (i + 1 < value.size() && value[i + 1] == '\n')
                continue;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\' || c == ',' || c == ';') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// Appends a card line and CR LF, folded so that no line holds more than 75
// bytes: each continuation begins with a blank, and a UTF-8 character is
// never cut.
void AppendFolded(std::string& out, std::string_view line)
{
    constexpr size_t kLineBytes = 75;
    size_t room = kLineBytes;
    // A line of 160 ASCII bytes comes out as 75, 74 and 11 bytes: after the first, the leading
    // blank takes one of the 75.
    while (line.size() > room) {
        size_t cut = room;
        // line[cut] would begin the next piece, so the cut moves back while it is a UTF-8
        // continuation byte (10xxxxxx). Stopping at 1 keeps the outer loop advancing even over a
        // run of such bytes.
        while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            cut--;
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line = line.substr(cut);
        room = kLineBytes - 1;
    }
    out.append(line);
    out += "\r\n";
}

// The picture's kind as a vCard type word, from the file name its field holds.
std::string PictureTypeWord(std::string_view fileName)
{
    const std::string extension = AsciiLowerCopy(ContactFileExtension(fileName));
    if (extension == "png" || extension == "gif" || extension == "bmp")
        return ContactUpper(extension);
    if (extension == "tif")
        return "TIFF";
    return "JPEG";
}

// The PHOTO line of a contact's picture: base64 bytes with the encoding
// parameter of 2.1 and 3.0, or a data URI in 4.0.
std::string PhotoLine(int version, const std::string& picture, std::string_view fileName)
{
    char* encoded = nullptr;
    const int32_t length = Base64Encode(picture.data(), static_cast<int32_t>(picture.size()), &encoded, 0);
    const std::string bytes = encoded ? std::string(encoded, static_cast<size_t>(length)) : std::string();
    std::free(encoded);
    const std::string kind = PictureTypeWord(fileName);
    if (version == 0)
        return "PHOTO;ENCODING=BASE64;TYPE=" + kind + ":" + bytes;
    if (version == 1)
        return "PHOTO;ENCODING=b;TYPE=" + kind + ":" + bytes;
    return "PHOTO:data:image/" + AsciiLowerCopy(kind) + ";base64," + bytes;
}

// Strips the four-byte mark and an equally long tail, which is cut without being compared:
// "_$!<Home>!$_" has 12 bytes, so 4 are kept from position 4, giving "Home". Text without the
// mark, or shorter than both ends together, is returned whole.
std::string LabelText(std::string_view value)
{
    if (value.substr(0, kLabelMark.size()) != kLabelMark || value.size() < 8)
        return std::string(value);
    return std::string(value.substr(4, value.size() - 8));
}

struct FieldStart {
    std::string code;
    std::string group;
    std::string type;
    uint32_t flags = 0;
};

// Works in two passes: bare words first settle the phone code, then the parameters are applied in
// order, so a later group or type replaces an earlier one. The value is changed too, since a
// quoted-printable one is decoded here, before it is split or unescaped.
void ApplyParameters(const std::vector<std::string_view>& parameters, FieldStart& field,
                     std::string& value)
{
    auto present = [&parameters](std::string_view name) {
        for (std::string_view parameter : parameters) {
            if (AsciiEqualNoCase(parameter, name))
                return true;
        }
        return false;
    };
    if (present("voice")) {
        field.type = "phone";
        field.code = present("cell") ? "PHONEMOB" : "ADDRPHONE";
        if (field.group == "voice")
            field.group.clear();
    } else if (present("fax")) {
        field.code = "ADDRFAX";
    } else if (present("pager")) {
        field.code = "PAGER";
    }
    for (std::string_view parameter : parameters) {
        const size_t equals = parameter.find('=');
        const std::string_view argument =
            equals == std::string_view::npos ? std::string_view() : parameter.substr(equals + 1);
        if (AsciiStartsWithNoCase(parameter, "TYPE=")) {
            std::string_view group = argument;
            if (group.size() > 1 && group.front() == '"' && group.back() == '"')
                group = group.substr(1, group.size() - 2);
            field.group = std::string(group);
        } else if (AsciiStartsWithNoCase(parameter, "VALUE=")) {
            field.type = std::string(argument);
        } else if (AsciiStartsWithNoCase(parameter, "ENCODING=")) {
            if (AsciiStartsWithNoCase(argument, "BASE64") || AsciiEqualNoCase(argument, "b")) {
                field.type = "base64";
            } else if (AsciiEqualNoCase(argument, "QUOTED-PRINTABLE")) {
                const int32_t length = QPDecode(static_cast<int32_t>(value.size()), value.data(), 0);
                value.resize(static_cast<size_t>(length));
            }
        } else if (AsciiEqualNoCase(parameter, "BASE64")) {
            field.type = "base64";
        } else if (AsciiEqualNoCase(parameter, "PREF")) {
            field.flags |= kContactFieldPreferred;
        } else if (AsciiStartsWithNoCase(parameter, "PREF=")) {
            // Just the low byte of the number reaches the flags, so a large value cannot set
            // higher flag bits: PREF=300 adds 44.
            field.flags |= static_cast<uint32_t>(std::strtol(std::string(argument).c_str(), nullptr, 10)) & 0xFF;
        } else if (AsciiStartsWithNoCase(parameter, "work")) {
            field.group = "Work";
        } else if (AsciiStartsWithNoCase(parameter, "home")) {
            field.group = "Home";
        }
    }
}

}  // namespace

CContactVCardFormat::CContactVCardFormat()
{
    for (const VCardEntry& entry : kVCardEntries)
        vcardDictionary_.Add(entry.property, entry.code, entry.group, entry.type, 0, false);
    // The base pointer refers to a member of this same object, which stays right because the base
    // class forbids copying.
    dictionary_ = &vcardDictionary_;
}

bool CContactVCardFormat::IsFormat(std::string_view fileName, const std::string* text)
{
    if (text)
        return FindNoCaseFrom(*text, "BEGIN:VCARD") != std::string_view::npos;
    const std::string_view extension = ContactFileExtension(fileName);
    return extension.substr(0, 3) == "vcf" || extension.substr(0, 5) == "vcard";
}

int32_t CContactVCardFormat::Read(std::string_view text)
{
    constexpr size_t npos = std::string_view::npos;
    int32_t result = kContactNothing;
    std::unique_ptr<CContact> contact;
    size_t begin = FindNoCaseFrom(text, "BEGIN:VCARD");
    while (begin != npos) {
        // An item name such as item1 can come again in the next card, so labels of the last card
        // must not reach this one.
        labels_.DeleteAll();
        size_t bodyStart = begin + 11;
        while (bodyStart < text.size() && (text[bodyStart] == '\r' || text[bodyStart] == '\n'))
            bodyStart++;
        // The line break before END:VCARD is part of the search, so the same words in the middle
        // of a value do not end the card; the second search serves texts that break lines with CR
        // alone.
        size_t end = FindNoCaseFrom(text, "\nEND:VCARD", bodyStart);
        if (end == npos)
            end = FindNoCaseFrom(text, "\rEND:VCARD", bodyStart);
        if (end == npos)
            break;
        // AddContact empties the pointer, so a new contact is made after each one kept; a card
        // that gave no field leaves its empty contact for the next card.
        if (!contact)
            contact = std::make_unique<CContact>();
        std::vector<std::string> itemOfField;
        std::string line;
        ForEachCardLine(text.substr(bodyStart, end - bodyStart), line,
                        [&](std::string_view logical) { ReadLine(*contact, logical, itemOfField); });
        if (contact->Count() > 0) {
            // Fields of a labelled item take the item as group, so the label applies.
            for (size_t i = 0; i < itemOfField.size() && i < contact->Count(); i++) {
                const std::string& item = itemOfField[i];
                if (!item.empty() && labels_.FindIndex(item.c_str(), nullptr, 0) >= 0)
                    contact->At(i)->group = item;
            }
            ApplyLabels(*contact);
            result = kContactOk;
            AddContact(contact);
        }
        begin = FindNoCaseFrom(text, "BEGIN:VCARD", end + 10);
    }
    return result;
}

// Adds the fields of one logical line to the contact and keeps itemOfField parallel to them, one
// item name (or an empty one) per field, which Read needs to match fields with labels. A property
// missing from the table adds nothing.
void CContactVCardFormat::ReadLine(CContact& contact, std::string_view line,
                                   std::vector<std::string>& itemOfField)
{
    constexpr size_t npos = std::string_view::npos;
    std::string item;
    const size_t firstSeparator = line.find_first_of(";:");
    const size_t dot = line.find('.');
    // A dot marks an item prefix only before the first ";" or ":". "item1.TEL:5" gives the item
    // "item1" and the line "TEL:5", while the dot in "NOTE:a.b" belongs to the value.
    if (dot != npos && (firstSeparator == npos || dot < firstSeparator)) {
        item = std::string(line.substr(0, dot));
        line = line.substr(dot + 1);
        constexpr std::string_view kLabel = "X-ABLabel:";
        if (line.substr(0, kLabel.size()) == kLabel) {
            const std::string_view labelValue = line.substr(kLabel.size());
            // Just a marked label is recorded for renaming the item's group; either way the line
            // goes on below, where it can also become a LABELS field.
            if (labelValue.substr(0, kLabelMark.size()) == kLabelMark)
                AddLabel(item, LabelText(labelValue), 0);
        }
    }
    const CContactField* entry = nullptr;
    for (size_t i = 0; i < vcardDictionary_.Count() && !entry; i++) {
        const CContactField* candidate = vcardDictionary_.At(i);
        const size_t n = candidate->name.size();
        // The name must end the line or be followed by ":" or ";", or else "N" would also take
        // "NOTE". The size is tested first, so line[n] is read within bounds.
        if (AsciiStartsWithNoCase(line, candidate->name) &&
            (line.size() == n || line[n] == ':' || line[n] == ';'))
            entry = candidate;
    }
    if (!entry)
        return;
    FieldStart field{entry->value, entry->group, entry->type, entry->flags};
    const size_t colon = FindUnescaped(line, ':');
    const std::string_view head = line.substr(0, colon);
    std::string value = colon == npos ? std::string() : std::string(line.substr(colon + 1));
    std::vector<std::string_view> parameters;
    // "TEL;WORK;VOICE" has separators at 3 and 8 and gives "WORK" and "VOICE"; the property itself
    // is not in the list.
    for (size_t start = FindUnescaped(head, ';'); start != npos;) {
        const size_t next = FindUnescaped(head, ';', start + 1);
        parameters.push_back(head.substr(start + 1, next == npos ? npos : next - start - 1));
        start = next;
    }
    if (!parameters.empty())
        ApplyParameters(parameters, field, value);

    const size_t before = contact.Count();
    auto add = [&](const char* code, std::string_view text) {
        const std::string copy(text);
        contact.Add(code, copy.c_str(), field.group.c_str(), field.type.c_str(), field.flags, false);
    };
    const std::string_view property = head.substr(0, head.find(';'));
    if (line.substr(0, 2) == "N:" || line.substr(0, 2) == "N;") {
        static constexpr const char* kNameCodes[] = {"LAST", "FIRST", "MID", "TITLE"};
        const std::vector<std::string_view> pieces = ContactSplit(value, ";");
        // Empty pieces add nothing but keep their place: "A;;B" gives LAST "A" and MID "B".
        for (size_t i = 0; i < 4 && i < pieces.size(); i++) {
            if (!pieces[i].empty())
                add(kNameCodes[i], UnescapeValue(pieces[i]));
        }
    } else if (AsciiEqualNoCase(property.substr(0, 3), "ADR")) {
        std::string address;
        // Escaped line breaks and commas are resolved before the split, so they separate pieces
        // just as ";" does. Other escapes stay for UnescapeValue.
        for (size_t i = 0; i < value.size(); i++) {
            if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == 'n' || value[i + 1] == ',')) {
                address += value[i + 1] == 'n' ? '\n' : ',';
                i++;
            } else {
                address += value[i];
            }
        }
        static constexpr const char* kAddressCodes[] = {"ADDR",   "ADDRLST", "ADDRLLOCAL",
                                                        "ADDRLREG", "ADDRLPC", "ADDRLCC"};
        const std::vector<std::string_view> pieces = ContactSplit(address, ";\n,");
        // Piece 0 is passed over. ";;1 Main St;Town;Region;123;Land" has 7 pieces: 2 becomes
        // ADDRLST, 3 ADDRLLOCAL, 4 ADDRLREG, 5 ADDRLPC and 6 ADDRLCC, while the empty piece 1 adds
        // nothing.
        for (size_t i = 1; i <= 6 && i < pieces.size(); i++) {
            if (!pieces[i].empty())
                add(kAddressCodes[i - 1], UnescapeValue(pieces[i]));
        }
    } else if (AsciiEqualNoCase(property.substr(0, 3), "ORG")) {
        // Only the first component, up to an unescaped ";", is kept as the company. The string
        // copies the trimmed view while the unescaped temporary it points into still exists.
        const std::string company(TrimmedView(UnescapeValue(value.substr(0, FindUnescaped(value, ';')))));
        if (!company.empty())
            add("CO", company);
    } else if (!value.empty()) {
        // A 4.0 picture comes as a data URI: its bytes are unpacked like a
        // base64 value, its media subtype taking the place of a TYPE.
        constexpr std::string_view kBase64Mark = ";base64,";
        const size_t mark = FindNoCaseFrom(value, kBase64Mark);
        if (field.code == "ICON" && AsciiStartsWithNoCase(value, "data:image/") && mark != npos) {
            field.type = "base64";
            // In "data:image/png;base64,AAAA" the prefix takes 11 bytes and the mark stands at 14,
            // so 3 bytes give the group "PNG"; the erase then removes 22 bytes and leaves "AAAA".
            field.group = ContactUpper(std::string_view(value).substr(11, mark - 11));
            value.erase(0, mark + kBase64Mark.size());
        }
        if (property == "X-ABLabel")
            value = LabelText(value);
        const std::string text = field.type == "base64" ? value : UnescapeValue(value);
        const std::string_view trimmed = TrimmedView(text);
        if (!trimmed.empty())
            add(field.code.c_str(), trimmed);
    }
    // One line can add no field or several, so the list follows the contact's count and just the
    // new places take this line's item.
    itemOfField.resize(contact.Count());
    for (size_t i = before; i < contact.Count(); i++)
        itemOfField[i] = item;
}

const CContactField* CContactVCardFormat::EntryForCode(const std::string& code) const
{
    // The table keeps the code in value; name holds the property.
    for (size_t i = 0; i < vcardDictionary_.Count(); i++) {
        if (AsciiEqualNoCase(vcardDictionary_.At(i)->value, code))
            return vcardDictionary_.At(i);
    }
    return nullptr;
}

const CContactField* CContactVCardFormat::EntryForProperty(std::string_view property) const
{
    for (size_t i = 0; i < vcardDictionary_.Count(); i++) {
        if (AsciiEqualNoCase(vcardDictionary_.At(i)->name, property))
            return vcardDictionary_.At(i);
    }
    return nullptr;
}

// For the group "Work,Fax", version 0 writes ;WORK;FAX, version 1 ;TYPE=WORK,FAX and version 2
// ;TYPE="work,fax", with the quotes added only because of the comma.
void CContactVCardFormat::WriteParameter(std::string& out, const std::string& text) const
{
    if (text.empty())
        return;
    if (version == 0) {
        for (std::string_view piece : ContactSplit(text, ",")) {
            out += ';';
            out += ContactUpper(piece);
        }
    } else if (version == 1) {
        out += ";TYPE=" + ContactUpper(text);
    } else if (text.find(',') != std::string::npos) {
        out += ";TYPE=\"" + AsciiLowerCopy(text) + "\"";
    } else {
        out += ";TYPE=" + AsciiLowerCopy(text);
    }
}

int32_t CContactVCardFormat::Write(ContactList* contacts, std::string* out)
{
    if (!contacts || !out)
        return kContactNothing;
    static constexpr const char* kVersions[] = {"VERSION:2.1", "VERSION:3.0", "VERSION:4.0"};
    const int versionIndex = version < 0 || version > 2 ? 0 : version;
    for (auto& contact : *contacts) {
        *out += "BEGIN:VCARD\r\n";
        *out += kVersions[versionIndex];
        *out += "\r\n";
        // The N line is written even when no name piece is found, then as "N:;;;"; missing pieces
        // keep their semicolons so that the others stay in place.
        std::string line = "N:";
        static constexpr const char* kNameCodes[] = {"LAST", "FIRST", "MID", "TITLE"};
        for (int i = 0; i < 4; i++) {
            const char* piece = contact->GetValue(kNameCodes[i], nullptr, true);
            if (i > 0)
                line += ';';
            if (piece)
                line += EscapeValue(piece);
        }
        AppendFolded(*out, line);
        for (size_t i = 0; i < contact->Count(); i++) {
            CContactField* field = contact->At(i);
            if (field->flags & kContactFieldWritten)
                continue;
            const CContactField* entry = EntryForCode(field->name);
            if (!entry)
                continue;
            field->flags |= kContactFieldWritten;
            // The picture bytes come from Icon(), and the field's value serves just as the file
            // name that tells the type. When HasIcon() is false, the field is written as text like
            // any other.
            if (field->name == "ICON" && contact->HasIcon()) {
                AppendFolded(*out, PhotoLine(versionIndex, contact->Icon(), field->value));
                continue;
            }
            line = entry->name;
            WriteParameter(line, field->group);
            // An ADDRFAX field of group "Work" gives "TEL;WORK;FAX" in version 0: first the
            // field's own group, then the table entry's, from which ApplyParameters knows a fax
            // again. When the two are equal the word is written once.
            if (!AsciiEqualNoCase(entry->group, field->group))
                WriteParameter(line, entry->group);
            line += ':';
            line += EscapeValue(field->value);
            AppendFolded(*out, line);
        }
        *out += "END:VCARD\r\n";
    }
    return kContactOk;
}
