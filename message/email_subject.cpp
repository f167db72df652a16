// The e-mail's Subject: field, raw and decoded.
#include "message/email_subject.h"

#include "message/header_text.h"
#include "message/mime_part.h"

#include <cstring>
#include <strings.h>

const char* CEmailSubject::Get()
{
    // Marked before the lookup, so a message without a subject is searched once and then keeps
    // answering null.
    if (!read_) {
        read_ = true;
        if (const char* value = part_.FirstFieldValue("Subject:", 8)) {
            value_ = std::make_unique<CMimeValue>();
            value_->SetView(value, -1);
        }
    }
    return value_ ? value_->GetData() : nullptr;
}

const char* CEmailSubject::GetText(const char* charset)
{
    // One decoded form is kept; asking in another charset decodes anew.
    const char* wanted = charset ? charset : "ISO-8859-1";
    // Null and "ISO-8859-1" share one cached form. A decode in another charset replaces the text
    // behind pointers returned earlier.
    if (!decodedSet_ || strcasecmp(decodedCharset_.c_str(), wanted) != 0) {
        decodedSet_ = true;
        decodedCharset_ = wanted;
        const char* raw = Get();
        decoded_.Set(0, nullptr);
        if (raw) {
            decoded_.Set(static_cast<int32_t>(std::strlen(raw)), raw);
            UnfoldHeader(decoded_);
            decoded_.ConvertTo(charset);
        }
    }
    return decoded_.data;
}

void CEmailSubject::SetValue(const char* text)
{
    // Keeps a later Get from reading the header over the value set here. The decoded form is left
    // alone; Set drops it, Prefix rewrites it.
    read_ = true;
    if (!value_)
        value_ = std::make_unique<CMimeValue>();
    value_->SetCopy(text ? text : "", -1);
    changed_ = true;
}

void CEmailSubject::Set(const char* text)
{
    SetValue(text);
    decoded_.Set(0, nullptr);
    decodedSet_ = false;
}

void CEmailSubject::Prefix(const char* prefix)
{
    if (!prefix)
        return;
    const size_t prefixLength = std::strlen(prefix);
    const char* raw = Get();
    if (!raw) {
        SetValue(prefix);
        decoded_.Set(static_cast<int32_t>(prefixLength), prefix);
        decodedSet_ = true;
        return;
    }
    // Must come before SetValue: decoded afterwards, the text could already hold the prefix.
    const std::string decoded = GetText(nullptr) ? GetText(nullptr) : "";
    // Raw and decoded forms are tested separately, since an encoded raw value can hide a prefix
    // that the decoded one shows.
    if (std::strncmp(raw, prefix, prefixLength) != 0)
        SetValue((std::string(prefix) + raw).c_str());
    std::string newDecoded = decoded;
    if (!decoded_.data)
        newDecoded = Get();
    else if (decoded.compare(0, prefixLength, prefix) != 0)
        newDecoded = prefix + decoded;
    decoded_.Set(static_cast<int32_t>(newDecoded.size()), newDecoded.data());
    decodedSet_ = true;
}

void CEmailSubject::RestoreView(char* text, int32_t length)
{
    // Writes one byte past the view, so text needs length + 1 writable bytes. The changed flag
    // stays as it was.
    text[length] = 0;
    value_ = std::make_unique<CMimeValue>();
    value_->SetView(text, length);
    read_ = true;
}
