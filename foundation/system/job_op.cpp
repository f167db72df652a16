#include "foundation/system/job_op.h"

#include <cstring>

namespace {

// Length of the well-formed UTF-8 sequence at data (at most left bytes),
// 0 when the bytes there are no such sequence.
int32_t Utf8SequenceLength(const unsigned char* data, int32_t left)
{
    unsigned char lead = data[0];
    int32_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || length > left)
        return 0;
    for (int32_t i = 1; i < length; ++i)
        if ((data[i] & 0xC0) != 0x80)
            return 0;
    if ((lead == 0xE0 && data[1] < 0xA0) || (lead == 0xED && data[1] >= 0xA0) ||
        (lead == 0xF0 && data[1] < 0x90) || (lead == 0xF4 && data[1] >= 0x90))
        return 0;  // overlong, a surrogate, or past U+10FFFF
    return length;
}

// Error texts and names often come from peers; escape them so that a quote,
// markup, a control byte or a broken UTF-8 sequence in the text cannot
// break the attribute or the record around it. Tab and line breaks stay as
// character references (an attribute would fold them to blanks); other
// control bytes and bytes outside a UTF-8 sequence become '?'.
void AppendAttributeValue(CStr* out, const char* data, int32_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (int32_t i = 0; i < length; ++i) {
        unsigned char c = bytes[i];
        switch (c) {
        case '&': out->AppendSz("&amp;"); continue;
        case '<': out->AppendSz("&lt;"); continue;
        case '>': out->AppendSz("&gt;"); continue;
        case '"': out->AppendSz("&quot;"); continue;
        case '\t': out->AppendSz("&#9;"); continue;
        case '\n': out->AppendSz("&#10;"); continue;
        case '\r': out->AppendSz("&#13;"); continue;
        default: break;
        }
        if (c < 0x20) {
            out->AppendChar('?');
        } else if (c < 0x80) {
            out->AppendChar(static_cast<char>(c));
        } else if (int32_t sequence = Utf8SequenceLength(bytes + i, length - i)) {
            out->Append(sequence, data + i);
            i += sequence - 1;
        } else {
            out->AppendChar('?');
        }
    }
}

}  // namespace

void AppendJobNumberAttribute(CStr* out, const char* name, int64_t value)
{
    out->AppendChar(' ');
    out->AppendSz(name);
    out->AppendSz("=\"");
    out->AppendInt64(value);
    out->AppendChar('"');
}

void AppendJobTextAttribute(CStr* out, const char* name, const char* text, int32_t length)
{
    out->AppendChar(' ');
    out->AppendSz(name);
    out->AppendSz("=\"");
    if (text)
        AppendAttributeValue(out, text, length);
    out->AppendChar('"');
}

void COp::SetError(int32_t newError, const char* text, int32_t newStatus)
{
    error = newError;
    errorText.Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
    status = newStatus;
}

void COp::Describe(CStr* out)
{
    if (!out)
        return;
    out->AppendSz("Verb:");
    out->AppendInt(verb);
    out->AppendSz(" Status: ");
    out->AppendInt(status);
    out->AppendSz(" Err:");
    out->AppendInt(error);
    out->AppendSz(" (");
    out->Append(errorText.length, errorText.data);
    out->AppendChar(')');
}

void COp::WriteAttributes(CStr* out)
{
    if (!out)
        return;
    AppendJobNumberAttribute(out, "v", verb);
    AppendJobNumberAttribute(out, "s", status);
    if (error != 0) {
        AppendJobNumberAttribute(out, "e", error);
        AppendJobTextAttribute(out, "et", errorText.data, errorText.length);
    }
    out->AppendChar(' ');
}
