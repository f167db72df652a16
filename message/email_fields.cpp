// The e-mail's own header fields (the Date, read from the parsed
// header block and cached), the priority and sensitivity, and what takes
// more than one of its field objects.
#include "message/email.h"

#include "foundation/codecs/checksum.h"
#include "foundation/text/ascii_case.h"
#include "foundation/time/date_parse.h"
#include "foundation/text/search.h"
#include "foundation/text/text_buffer.h"
#include "message/header_text.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// Answers questions about a message from its header fields and keeps header edits in step with the
// envelope. The reply address is the first one present of Reply-To, From, the return path and the
// envelope sender. The date is looked up once and kept in date_, while priority, sensitivity and
// the header lines call ParseHeaderBlock first, because headerBlock.lines may still be null.
// Removing or taking a To or Cc address also removes the envelope recipient of the same text, so
// the message is no longer addressed to it there either.
const char* CEmail::GetReplyAddress()
{
    if (const char* replyTo = replyToField.GetAddress())
        return replyTo;
    if (const char* from = fromField.GetAddress())
        return from;
    if (const char* path = traceFields.GetReturnPath(); path && *path)
        return path;
    const CEmailAddress* sender = envelope.GetSender();
    return sender ? sender->GetAddress() : nullptr;
}

void CEmail::FormatStoreKey(CStr& out)
{
    const char* name = GetName();
    const int64_t date = GetDate(false);
    char key[24];
    // Both numbers are written in hexadecimal without padding: a checksum of 0x1a2b and a date of
    // 0x65000000 give "1a2b65000000". A date that is not positive counts as 0.
    std::snprintf(key, sizeof key, "%x%x", Crc16(static_cast<int32_t>(std::strlen(name)), name),
                  static_cast<uint32_t>(date > 0 ? date : 0));
    out.Set(static_cast<int32_t>(std::strlen(key)), key);
}

int64_t CEmail::GetDate(bool useReceived)
{
    if (date_ != 0)
        return date_;
    // In date_, 0 means not looked up yet and -1 looked up without a result. Storing -1 first lets
    // the early returns below leave a settled answer for later calls.
    date_ = -1;
    const char* value = FirstFieldValue("Date:", 5);
    if (!value || std::strlen(value) <= 4)
        return date_;
    date_ = ParseDateString(value);
    if (date_ != 0)
        return date_;
    date_ = -1;
    if (!useReceived || !headerBlock.lines)
        return date_;
    int64_t earliest = -1;
    for (int32_t i = 0; i < headerBlock.lines->count; ++i) {
        const char* line = headerBlock.lines->items[i];
        if (!line || !AsciiEqualNoCase(line, "Received:", 9))
            continue;
        const char* by = std::strstr(line, "by ");
        const char* semicolon = by ? std::strchr(by, ';') : nullptr;
        if (!semicolon)
            continue;
        // strchr also finds the terminating null, so the test of *semicolon is what stops the loop
        // at the end of the line.
        while (*semicolon && std::strchr(" \r\n\t;_-", *semicolon))
            ++semicolon;
        const int64_t parsed = ParseDateString(semicolon);
        // The smallest positive time wins: lines giving 300, 200 and 250 yield 200.
        if (parsed > 0 && (earliest < 0 || parsed < earliest))
            earliest = parsed;
    }
    if (earliest >= 0)
        date_ = earliest;
    return date_;
}

void CEmail::SetDate(int64_t time)
{
    date_ = time;
    dateChanged_ = true;
}

int ParseImportance(const char* text)
{
    if (!text)
        return kImportanceNormal;
    if (AsciiCompareNoCase(text, "low") == 0)
        return kImportanceLow;
    if (AsciiCompareNoCase(text, "high") == 0)
        return kImportanceHigh;
    return kImportanceNormal;
}

int ParseSensitivity(const char* text)
{
    if (!text)
        return 0;
    // The comparisons cover just the given length, so text after the keyword does not matter.
    if (AsciiEqualNoCase(text, "Company-Confidential", 20) && std::strlen(text) >= 20)
        return 3;
    if (std::strlen(text) >= 7 && AsciiEqualNoCase(text, "private", 7))
        return 2;
    if (std::strlen(text) >= 8 && AsciiEqualNoCase(text, "personal", 8))
        return 1;
    return 0;
}

int CEmail::GetPriority()
{
    static constexpr struct {
        const char* name;
        int32_t length;
    } kFields[] = {{"Importance:", 11}, {"X-MSMail-Priority:", 18}, {"X-Priority:", 11}};
    ParseHeaderBlock();
    // The first field present decides, even when its value is unknown. In "Importance: high" the
    // name takes 11 characters and the space one more, so "high" is parsed; a bare "Importance:"
    // gives an empty text and normal importance.
    for (const auto& field : kFields)
        if (const char* line = headerBlock.Line(field.name, field.length))
            return ParseImportance(std::strlen(line) > static_cast<size_t>(field.length)
                                       ? line + field.length + 1
                                       : line + field.length);
    return 0;
}

int CEmail::GetSensitivity()
{
    ParseHeaderBlock();
    const char* line = headerBlock.Line("Sensitivity:", 12);
    if (!line)
        return 0;
    return ParseSensitivity(std::strlen(line) > 12 ? line + 13 : line + 12);
}

int32_t CEmail::GetHeaderCount()
{
    ParseHeaderBlock();
    return headerBlock.lines ? headerBlock.lines->count : 0;
}

const char* CEmail::GetHeaderLine(int32_t index)
{
    ParseHeaderBlock();
    if (!headerBlock.lines || index < 0 || index >= headerBlock.lines->count)
        return nullptr;
    return headerBlock.lines->items[index];
}

int32_t CEmail::GetToCcCount()
{
    return toField.GetCount() + ccField.GetCount();
}

const char* CEmail::GetToCcText(int32_t index)
{
    const int32_t toCount = toField.GetCount();
    // Cc entries are numbered after the To entries: with two To addresses, index 2 is the first
    // Cc.
    CEmailAddress* address = index < toCount ? toField.Get(index) : ccField.Get(index - toCount);
    return address ? address->GetAddress() : nullptr;
}

bool CEmail::RemoveTo(const char* text)
{
    const bool removed = toField.Remove(text);
    // The envelope recipient goes even when the To field did not hold the text; the result speaks
    // for the header field alone.
    envelope.RemoveRecipientByName(text);
    return removed;
}

bool CEmail::RemoveCc(const char* text)
{
    const bool removed = ccField.Remove(text);
    envelope.RemoveRecipientByName(text);
    return removed;
}

void CEmail::RemoveAddress(const char* text)
{
    const bool removedTo = toField.List() && RemoveTo(text);
    const bool removedCc = ccField.List() && RemoveCc(text);
    // Covers a recipient that stands in the envelope alone, such as a blind copy, when neither
    // list exists to try.
    if (!removedTo && !removedCc)
        envelope.RemoveRecipientByName(text);
}

std::unique_ptr<CEmailAddress> CEmail::TakeTo(int32_t index)
{
    std::unique_ptr<CEmailAddress> taken = toField.Take(index);
    if (taken)
        envelope.RemoveRecipientByName(taken->data);
    return taken;
}

std::unique_ptr<CEmailAddress> CEmail::TakeCc(int32_t index)
{
    std::unique_ptr<CEmailAddress> taken = ccField.Take(index);
    if (taken)
        envelope.RemoveRecipientByName(taken->data);
    return taken;
}
