// The e-mail's header fields: Message-ID, From, Reply-To, Return-Path,
// Subject and Date, read from the parsed header block and cached.
#include "message/email.h"

#include "foundation/text/ascii_case.h"
#include "foundation/time/date_parse.h"
#include "foundation/text/search.h"
#include "foundation/text/text_buffer.h"
#include "message/header_text.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr char kLeadingBlanks[] = " \r\n\t";

// The value of the first line of that name, leading blanks skipped; null
// without a header block or a line.
const char* FirstValue(CMimePart& part, const char* name, int32_t nameLength)
{
    part.ParseHeaderBlock();
    if (!part.headerLines)
        return nullptr;
    const char* line = part.headerLines->GetItem(name, nameLength, CTextBuffer::kFindFirst);
    if (!line)
        return nullptr;
    const char* value = line + nameLength;
    while (*value && std::strchr(kLeadingBlanks, *value))
        ++value;
    return value;
}

bool SameText(const char* a, const char* b)
{
    if (!a || !b)
        return !a && !b;
    return std::strcmp(a, b) == 0;
}

void SetText(CStr& out, const char* text)
{
    out.Set(0, nullptr);
    if (text)
        out.Set(static_cast<int32_t>(std::strlen(text)), text);
}

}  // namespace

bool CEmail::HasHeaderLine(const char* name)
{
    ParseHeaderBlock();
    return headerLines && headerLines->GetItem(name, static_cast<int32_t>(std::strlen(name)), CTextBuffer::kFindFirst);
}

void CEmail::ReadTrimmedValue(const char* name, int32_t nameLength, CStr& out)
{
    out.Set(0, nullptr);
    const char* value = FirstValue(*this, name, nameLength);
    if (!value)
        return;
    while (*value && std::strchr(" \r\n\t<>", *value))
        ++value;
    const char* end = std::strrchr(value, '>');
    out.Set(end ? static_cast<int32_t>(end - value) : static_cast<int32_t>(std::strlen(value)), value);
    if (out.length == 0 && !out.data)
        out.Set(0, "");
}

const char* CEmail::GetMessageID()
{
    if (!messageIdRead_) {
        messageIdRead_ = true;
        ReadTrimmedValue("Message-ID:", 11, messageId_);
        messageIdChanged_ = false;
    }
    return messageId_.data;
}

bool CEmail::SetMessageID(const char* text)
{
    if (SameText(GetMessageID(), text))
        return false;
    SetText(messageId_, text);
    messageIdChanged_ = true;
    if (headerLines)
        headerLines->RemoveItems("Message-ID:", 11, CTextBuffer::kRemoveFirst);
    return true;
}

const char* CEmail::GetReturnPath()
{
    if (!returnPathRead_ && !returnPathChanged_) {
        returnPathRead_ = true;
        ReadTrimmedValue("Return-Path:", 12, returnPath_);
    }
    return returnPath_.data;
}

void CEmail::SetReturnPath(const char* text)
{
    SetText(returnPath_, text);
    returnPathChanged_ = true;
}

CEmailAddress* CEmail::GetFrom()
{
    if (!from_ && !fromRead_) {
        fromRead_ = true;
        if (const char* value = FirstValue(*this, "From:", 5))
            from_ = std::make_unique<CEmailAddress>(value, nullptr);
    }
    return from_.get();
}

const char* CEmail::GetFromAddress()
{
    CEmailAddress* from = GetFrom();
    return from ? from->GetAddress() : nullptr;
}

void CEmail::SetFrom(const char* text)
{
    SetModified(1);
    fromRead_ = true;
    if (!from_)
        from_ = std::make_unique<CEmailAddress>();
    from_->Parse(text, nullptr);
    fromChanged_ = true;
}

const char* CEmail::GetReplyTo()
{
    if (!replyToChanged_ && !replyToRead_) {
        replyToRead_ = true;
        if (const char* value = FirstValue(*this, "Reply-To:", 9))
            replyTo_ = std::make_unique<CEmailAddress>(value, nullptr);
    }
    return replyTo_ ? replyTo_->GetAddress() : nullptr;
}

void CEmail::SetReplyTo(const char* text)
{
    replyToChanged_ = true;
    replyToRead_ = true;
    if (!replyTo_)
        replyTo_ = std::make_unique<CEmailAddress>();
    replyTo_->Parse(text, nullptr);
}

const char* CEmail::GetReplyAddress()
{
    if (const char* replyTo = GetReplyTo())
        return replyTo;
    if (const char* from = GetFromAddress())
        return from;
    if (const char* path = GetReturnPath(); path && *path)
        return path;
    return sender_ ? sender_->GetAddress() : nullptr;
}

const char* CEmail::GetSubject()
{
    if (!subject_ && !subjectRead_) {
        subjectRead_ = true;
        if (const char* value = FirstValue(*this, "Subject:", 8)) {
            subject_ = std::make_unique<CMimeValue>();
            subject_->SetView(value, -1);
        }
    }
    return subject_ ? subject_->GetData() : nullptr;
}

const char* CEmail::GetSubjectText(const char* charset)
{
    // One decoded form is kept; asking in another charset decodes anew.
    const char* wanted = charset ? charset : "ISO-8859-1";
    if (!subjectDecoded_ || strcasecmp(subjectCharset_.c_str(), wanted) != 0) {
        subjectDecoded_ = true;
        subjectCharset_ = wanted;
        const char* raw = GetSubject();
        decodedSubject_.Set(0, nullptr);
        if (raw) {
            decodedSubject_.Set(static_cast<int32_t>(std::strlen(raw)), raw);
            UnfoldHeader(decodedSubject_);
            decodedSubject_.ConvertTo(charset);
        }
    }
    return decodedSubject_.data;
}

void CEmail::SetSubjectValue(const char* text)
{
    subjectRead_ = true;
    if (!subject_)
        subject_ = std::make_unique<CMimeValue>();
    subject_->SetCopy(text ? text : "", -1);
    subjectChanged_ = true;
}

void CEmail::SetSubject(const char* text)
{
    SetSubjectValue(text);
    decodedSubject_.Set(0, nullptr);
    subjectDecoded_ = false;
}

void CEmail::PrefixSubject(const char* prefix)
{
    if (!prefix)
        return;
    const size_t prefixLength = std::strlen(prefix);
    const char* raw = GetSubject();
    if (!raw) {
        SetSubjectValue(prefix);
        decodedSubject_.Set(static_cast<int32_t>(prefixLength), prefix);
        subjectDecoded_ = true;
        return;
    }
    const std::string decoded = GetSubjectText(nullptr) ? GetSubjectText(nullptr) : "";
    if (std::strncmp(raw, prefix, prefixLength) != 0)
        SetSubjectValue((std::string(prefix) + raw).c_str());
    std::string newDecoded = decoded;
    if (!decodedSubject_.data)
        newDecoded = GetSubject();
    else if (decoded.compare(0, prefixLength, prefix) != 0)
        newDecoded = prefix + decoded;
    decodedSubject_.Set(static_cast<int32_t>(newDecoded.size()), newDecoded.data());
    subjectDecoded_ = true;
}

int64_t CEmail::GetDate(bool useReceived)
{
    if (date_ != 0)
        return date_;
    date_ = -1;
    const char* value = FirstValue(*this, "Date:", 5);
    if (!value || std::strlen(value) <= 4)
        return date_;
    date_ = ParseDateString(value);
    if (date_ != 0)
        return date_;
    date_ = -1;
    if (!useReceived || !headerLines)
        return date_;
    int64_t earliest = -1;
    for (int32_t i = 0; i < headerLines->count; ++i) {
        const char* line = headerLines->items[i];
        if (!line || !AsciiEqualNoCase(line, "Received:", 9))
            continue;
        const char* by = std::strstr(line, "by ");
        const char* semicolon = by ? std::strchr(by, ';') : nullptr;
        if (!semicolon)
            continue;
        while (*semicolon && std::strchr(" \r\n\t;_-", *semicolon))
            ++semicolon;
        const int64_t parsed = ParseDateString(semicolon);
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
        return 0;
    if (AsciiCompareNoCase(text, "low") == 0)
        return -1;
    if (AsciiCompareNoCase(text, "high") == 0)
        return 1;
    return 0;
}

int ParseSensitivity(const char* text)
{
    if (!text)
        return 0;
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
    if (!headerLines)
        return 0;
    for (const auto& field : kFields)
        if (const char* line = headerLines->GetItem(field.name, field.length, CTextBuffer::kFindFirst))
            return ParseImportance(std::strlen(line) > static_cast<size_t>(field.length)
                                       ? line + field.length + 1
                                       : line + field.length);
    return 0;
}

int CEmail::GetSensitivity()
{
    ParseHeaderBlock();
    if (!headerLines)
        return 0;
    const char* line = headerLines->GetItem("Sensitivity:", 12, CTextBuffer::kFindFirst);
    if (!line)
        return 0;
    return ParseSensitivity(std::strlen(line) > 12 ? line + 13 : line + 12);
}

int32_t CEmail::GetHeaderCount()
{
    ParseHeaderBlock();
    return headerLines ? headerLines->count : 0;
}

const char* CEmail::GetHeaderLine(int32_t index)
{
    ParseHeaderBlock();
    if (!headerLines || index < 0 || index >= headerLines->count)
        return nullptr;
    return headerLines->items[index];
}
