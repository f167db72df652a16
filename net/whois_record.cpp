/*
 * Picks the registrar, registrant, address and dates out of the free text of a whois answer. Parse
 * tries one known layout after another, each recognised by the label that introduces its
 * registrar, and the first that fits decides which labels fill the other fields. GetField and
 * DateField read single values through FindLabel, which accepts a label just at the start of a
 * line. Labels are matched with their case, so "Domain name:" and "Domain Name:" are different.
 */
#include "net/whois_record.h"

#include "foundation/text/string_trim.h"
#include "foundation/time/date_parse.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The first occurrence of label at the start of a line (blanks before it
// allowed), so that "Registrar:" is not found inside "Sponsoring Registrar:".
const char* FindLabel(const char* text, const char* label)
{
    // After a match in the middle of a line the search goes on one byte later. The start of text
    // counts as a line start, so callers may pass a pointer to a label inside a longer answer.
    for (const char* at = text ? std::strstr(text, label) : nullptr; at; at = std::strstr(at + 1, label)) {
        const char* before = at;
        while (before > text && (before[-1] == ' ' || before[-1] == '\t'))
            --before;
        if (before == text || before[-1] == '\n' || before[-1] == '\r')
            return at;
    }
    return nullptr;
}

void Store(CStr& out, std::string_view text)
{
    out.Set(static_cast<int32_t>(text.size()), text.data());
}

}  // namespace

// Returns 1 when the label is there, even if its value is empty, and leaves out untouched when it
// is not. Parse depends on both: presence selects the layout, and a failed probe does not disturb
// the registrar.
int CWhoisRecord::GetField(const char* answer, const char* label, CStr& out, int multiLine)
{
    const char* found = FindLabel(answer, label);
    if (!found)
        return 0;
    const char* at = found + std::strlen(label);
    // Line ends are skipped too, because some layouts put the value on the line below its label:
    // "Registrant:\r\n    Example Ltd" gives "Example Ltd".
    while (*at == '\r' || *at == '\n' || *at == '\t' || *at == ' ')
        ++at;
    std::string value;
    if (!multiLine) {
        value.assign(at, std::strcspn(at, "\r\n"));
    } else {
        // Up to the next blank line; each line trimmed, joined with CR LF.
        const char* line = at;
        // "1 High St\r\n  Leeds\r\n\r\nOther" gives "1 High St\r\nLeeds": the empty third line
        // ends the value. CR and LF are each optional, so answers with bare LF line ends work as
        // well.
        while (*line) {
            size_t length = std::strcspn(line, "\r\n");
            const std::string_view text = TrimmedView(std::string_view(line, length));
            if (text.empty())
                break;
            if (!value.empty())
                value += "\r\n";
            value += text;
            line += length;
            if (*line == '\r')
                ++line;
            if (*line == '\n')
                ++line;
        }
    }
    Store(out, TrimmedView(value));
    return 1;
}

// Gives 0 when the label is missing or neither parser can read the value, which lets callers try
// another label.
int64_t CWhoisRecord::DateField(const char* answer, const char* label)
{
    CStr text;
    if (!GetField(answer, label, text, 0) || !text.data)
        return 0;
    const char* value = text.data;
    // A date given as "before ..." is read as the date that follows the word.
    if (strncasecmp(value, "before", 6) == 0)
        value += 6;
    // Some labels are passed without their colon, such as "Record expires on", so a ':' can be
    // left at the start of the value.
    while (*value == ' ' || *value == ':')
        ++value;
    // The ISO form is tried first and the general parser takes over when that gives 0.
    int64_t time = ParseISODateTime(value);
    return time != 0 ? time : ParseDateString(value);
}

// Joins the values of the labels with CR LF, in the order of the array and not of the answer,
// leaving out missing and empty ones. The result replaces address, even when nothing was found.
void CWhoisRecord::AddAddressLines(const char* answer, const char* const* labels, int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i) {
        CStr value;
        if (!GetField(answer, labels[i], value, 0) || value.length == 0)
            continue;
        if (!lines.empty())
            lines += "\r\n";
        lines.append(value.data, value.length);
    }
    Store(address, lines);
}

// Returns 1 when a layout was recognised, else 0. Text fields whose label is missing keep their
// earlier value, while a date that is looked up and not found becomes 0.
int CWhoisRecord::Parse(const char* answer)
{
    if (!answer)
        return 0;
    CStr value;
    if (GetField(answer, "Registrant's agent:", registrar, 0)) {
        GetField(answer, "Domain name:", domain, 0);
        GetField(answer, "Registrant:", registrant, 0);
        GetField(answer, "Registrant type:", registrantType, 0);
        GetField(answer, "Registrant's address:", address, 1);
        // The dates are searched from this heading on, so the same labels further up are not
        // taken. Without the heading both dates stay as they were.
        const char* dates = FindLabel(answer, "Relevant dates:");
        if (dates) {
            created = DateField(dates, "Registered on:");
            if (created == 0)
                created = DateField(dates, "Last updated:");
            expires = DateField(dates, "Renewal date:");
        }
        return 1;
    }
    // Does not catch answers with "Sponsoring Registrar:", which have a branch of their own below,
    // since FindLabel wants the label at the line start.
    if (GetField(answer, "Registrar:", registrar, 0)) {
        GetField(answer, "Domain Name:", domain, 0);
        created = DateField(answer, "Creation Date:");
        expires = DateField(answer, "Expiration Date:");
        if (GetField(answer, "REGISTRANT CONTACT INFO", value, 1) && value.data) {
            std::string block(value.data, value.length);
            // GetField joined the lines with CR LF, so the first line is the registrant and the
            // text two bytes past its end is the address. A block of one line leaves the address
            // empty.
            size_t end = block.find("\r\n");
            Store(registrant, block.substr(0, end));
            Store(address, end == std::string::npos ? "" : block.substr(end + 2));
        }
        return 1;
    }
    if (GetField(answer, "Registered By:", registrar, 0)) {
        GetField(answer, "Domain:", domain, 0);
        GetField(answer, "Registered For:", registrant, 0);
        GetField(answer, "Domain Owner:", address, 1);
        created = DateField(answer, "Entry created:");
        // This type is a fixed text of 22 bytes and is not read from the answer.
        registrantType.Set(22, "Government/Educational");
        return 1;
    }
    if (GetField(answer, "Registration Service Provider:", registrar, 0)) {
        GetField(answer, "Domain name:", domain, 0);
        GetField(answer, "Registrant:", registrant, 0);
        expires = DateField(answer, "Record expires on");
        created = DateField(answer, "Record created on");
        return 1;
    }
    // The dots belong to the labels of this layout and must match in number.
    if (GetField(answer, "Registrar Name....:", registrar, 0)) {
        GetField(answer, "Domain Name:", domain, 0);
        GetField(answer, "Registrant:", registrant, 0);
        expires = DateField(answer, "Expires on..............:");
        created = DateField(answer, "Created on..............:");
        return 1;
    }
    if (GetField(answer, "Sponsoring Registrar:", registrar, 0)) {
        GetField(answer, "Domain Name:", domain, 0);
        GetField(answer, "Registrant Organization:", registrant, 0);
        // Two variants share the registrar label; the name of the expiry label tells them apart
        // and decides the date and address labels.
        if (FindLabel(answer, "Domain Expiration Date:")) {
            expires = DateField(answer, "Domain Expiration Date:");
            created = DateField(answer, "Domain Registration Date:");
            static const char* const kLines[] = {
                "Registrant Address1:",     "Registrant City:",
                "Registrant Postal Code:",  "Registrant Country:",
                "Registrant Phone Number:", "Registrant Facsimile Number:",
                "Registrant Email:"};
            // The count must equal the number of entries in kLines, here 7 and below 10; a larger
            // one would read past the array.
            AddAddressLines(answer, kLines, 7);
        } else {
            expires = DateField(answer, "Expiration Date:");
            created = DateField(answer, "Created On:");
            static const char* const kLines[] = {
                "Registrant Street1:",     "Registrant Street2:",  "Registrant Street3:",
                "Registrant City:",        "Registrant Stat/Province:",
                "Registrant Postal Code:", "Registrant Country:",  "Registrant Phone:",
                "Registrant FAX:",         "Registrant Email:"};
            AddAddressLines(answer, kLines, 10);
        }
        return 1;
    }
    if (GetField(answer, "mnt-by:", registrar, 0)) {
        GetField(answer, "domain:", domain, 0);
        // Every "address:" line of the object, in order.
        std::string lines;
        // The search resumes 8 bytes on, the length of "address:", so that the same label is not
        // found again. GetField gets the text from at onwards and therefore reads this very line.
        for (const char* at = FindLabel(answer, "address:"); at; at = FindLabel(at + 8, "address:")) {
            CStr line;
            GetField(at, "address:", line, 0);
            if (line.length == 0)
                continue;
            if (!lines.empty())
                lines += "\r\n";
            lines.append(line.data, line.length);
        }
        Store(address, lines);
        return 1;
    }
    // No registrar label was found, so none of the record's fields has been changed.
    return 0;
}
