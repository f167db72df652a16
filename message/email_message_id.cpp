// The Message-ID: field of an e-mail.
#include "message/email_message_id.h"

#include "foundation/text/text_buffer.h"
#include "message/header_text.h"
#include "message/mime_part.h"

#include <cstring>

namespace {

bool SameText(const char* a, const char* b)
{
    // Two nulls are equal, but null differs from an empty string.
    if (!a || !b)
        return !a && !b;
    return std::strcmp(a, b) == 0;
}

}  // namespace

const char* CEmailMessageId::Get()
{
    if (!read_) {
        // Set even when no line is found, so the header is searched once.
        read_ = true;
        TrimAngleBrackets(part_.FirstFieldValue("Message-ID:", 11), value_);
        changed_ = false;
    }
    return value_.data;
}

bool CEmailMessageId::Set(const char* text)
{
    // Get loads the header's value first, so a later Get cannot overwrite the new one.
    if (SameText(Get(), text))
        return false;
    value_.Set(0, nullptr);
    if (text)
        value_.Set(static_cast<int32_t>(std::strlen(text)), text);
    changed_ = true;
    if (part_.headerBlock.lines)
        part_.headerBlock.lines->RemoveItems("Message-ID:", 11, CTextBuffer::kRemoveFirst);
    return true;
}

void CEmailMessageId::Assign(const std::string& text)
{
    value_.Set(static_cast<int32_t>(text.size()), text.data());
    // Without this the next Get would replace the made ID with the header's and clear the changed
    // flag.
    read_ = true;
    changed_ = true;
}
