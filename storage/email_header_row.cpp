// The header row of an e-mail, as the header database stores it.
#include "storage/email_header_row.h"

#include "foundation/codecs/checksum.h"
#include "message/email.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// A name the e-mail has no value for gives a null pointer, which std::string must not be built
// from, so it becomes "" here.
std::string MetaText(const CEmail& email, const char* name)
{
    const char* value = email.metaValues.Get(name);
    return value ? value : "";
}

// Every run of CR, LF and TAB becomes one blank.
std::string SqueezedSubject(const char* text)
{
    std::string out;
    bool inRun = false;
    for (const char* at = text ? text : ""; *at; ++at) {
        const bool breakChar = *at == '\r' || *at == '\n' || *at == '\t';
        // Only the first break character of a run writes a blank, so "a\r\n\tb" becomes "a b".
        // Ordinary blanks are copied and end the run, so "a\r\n b" keeps two.
        if (breakChar && !inRun)
            out += ' ';
        else if (!breakChar)
            out += *at;
        inRun = breakChar;
    }
    return out;
}

}  // namespace

bool EmailHeaderRowOf(CEmail& email, EmailHeaderRow& row)
{
    // Clears what a reused row still holds; the recipients below are appended, not replaced.
    row = EmailHeaderRow();
    row.name = email.GetName();
    if (row.name.empty() && email.GetId())
        row.name = email.GetId();
    if (row.name.empty())
        return false;
    const int64_t date = email.GetDate(false);
    char key[40];
    // Both numbers are written in hex without padding: checksum 0x1a2b and date 1700000000 give
    // "1a2b6553f100". At most 8 and 16 digits plus the terminator fit the 40 bytes.
    snprintf(key, sizeof key, "%" PRIx32 "%" PRIx64, Crc16(static_cast<int32_t>(strlen(email.GetName())), email.GetName()),
             static_cast<uint64_t>(date));
    row.shortcode = key;
    row.size = email.GetSize();
    // The key above keeps the date as read; only this column falls back to the file's time.
    row.dateEmail = date > 0 ? date : email.time;
    row.country = MetaText(email, "ipcode");
    row.ip = email.clientIP.data ? email.clientIP.data : "";
    row.subject = SqueezedSubject(email.subjectField.GetText(nullptr));
    row.subjectNorm = MetaText(email, "subjnorm");
    if (const CEmailAddress* sender = email.envelope.GetSender())
        row.sender = sender->GetAddress(true) ? sender->GetAddress(true) : "";
    if (const char* from = email.fromField.GetAddress())
        row.from = from;
    if (const CEmailAddress* from = email.fromField.Get())
        row.fromName = from->GetDisplayName() ? from->GetDisplayName() : "";
    // The fallback applies only when "action" is missing; an action that is present but empty is
    // stored as "".
    row.action = email.metaValues.Get("action") ? MetaText(email, "action") : MetaText(email, "spamblocker");
    row.reason = MetaText(email, "reason");
    row.data = MetaText(email, "reasondata");
    row.error = MetaText(email, "error");
    row.remoteUid = MetaText(email, "remoteuid");
    row.match = MetaText(email, "match");
    row.virus = MetaText(email, "virus");
    for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i)
        row.recipients.emplace_back(email.envelope.GetRecipient(i));
    return true;
}
