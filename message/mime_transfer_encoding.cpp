// The Content-Transfer-Encoding of a MIME entity.
#include "message/mime_transfer_encoding.h"

#include "foundation/text/ascii_case.h"
#include "message/mime_part.h"

#include <cstring>

void CMimeTransferEncoding::Reset()
{
    // A set value did not come from the lines, so new lines do not outdate it.
    if (set)
        return;
    value.reset();
    kind_ = kTransferUnclassified;
}

const char* CMimeTransferEncoding::Get()
{
    if (!value) {
        // 26 is the length of the field name with its colon.
        const char* text = part_.LastFieldValue("Content-Transfer-Encoding:", 26);
        if (!text)
            return nullptr;
        static constexpr char kTrimmed[] = "; \r\n\t";
        // The test of *text is needed: strchr also finds the terminating NUL, so the loop would
        // run past the end of a value made only of trimmed characters.
        while (*text && std::strchr(kTrimmed, *text))
            ++text;
        int32_t full = static_cast<int32_t>(std::strlen(text));
        int32_t length = full;
        while (length > 0 && std::strchr(kTrimmed, text[length - 1]))
            --length;
        value = std::make_unique<CMimeValue>();
        // A view must end where the line ends; a trimmed value is a copy.
        if (length == full)
            value->SetView(text, length);
        else
            value->SetCopy(text, length);
    }
    return value->GetData();
}

void CMimeTransferEncoding::Set(const char* text)
{
    if (!text || !*text)
        return;
    part_.SetModified(1);
    StoreMimeValue(value, text, -1);
    set = 1;
    // Makes the next GetKind classify the new text instead of returning the old kind.
    kind_ = kTransferUnclassified;
}

void CMimeTransferEncoding::SetKind(int32_t transfer)
{
    switch (transfer) {
    case kTransfer7bit: Set("7bit"); break;
    case kTransfer8bit: Set("8bit"); break;
    case kTransferBase64: Set("base64"); break;
    case kTransferQuotedPrintable: Set("quoted-printable"); break;
    default: Set("UNKNOWN"); break;
    }
}

int CMimeTransferEncoding::GetKind()
{
    if (kind_ != kTransferUnclassified)
        return kind_;
    const char* text = Get();
    // The match is on the start of the value, so "base64 x" still counts as base64. A missing
    // value is stored as kTransferOther, and the lookup is not repeated until the kind is cleared.
    if (!text)
        kind_ = kTransferOther;
    else if (AsciiStartsWithNoCase(text, "7bit"))
        kind_ = kTransfer7bit;
    else if (AsciiStartsWithNoCase(text, "8bit"))
        kind_ = kTransfer8bit;
    else if (AsciiStartsWithNoCase(text, "base64"))
        kind_ = kTransferBase64;
    else if (AsciiStartsWithNoCase(text, "quoted-printable"))
        kind_ = kTransferQuotedPrintable;
    else
        kind_ = kTransferOther;
    return kind_;
}

int CMimeTransferEncoding::IsUnencoded()
{
    const int transfer = GetKind();
    return transfer == kTransfer7bit || transfer == kTransferOther;
}
