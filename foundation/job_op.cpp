/*
 * Records the outcome of a COp and writes it out as text, either as a readable description or as a
 * run of name="value" attributes. SetError replaces code, text and status together, and both
 * writers read those fields and append to the caller's CStr. Only text values are escaped;
 * attribute names are written as given.
 */
#include "foundation/job_op.h"

#include <cstring>

namespace {

// Error texts often come from peers; escape them so that a quote or markup
// in the text cannot break the attribute or the record around it.
void AppendAttributeValue(CStr* out, const char* data, int32_t length)
{
    // The length sets the end, not a terminator. a<b becomes a&lt;b.
    for (int32_t i = 0; i < length; ++i) {
        char c = data[i];
        switch (c) {
        case '&': out->AppendSz("&amp;"); break;
        case '<': out->AppendSz("&lt;"); break;
        case '>': out->AppendSz("&gt;"); break;
        case '"': out->AppendSz("&quot;"); break;
        default: out->AppendChar(c); break;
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

// Null text still writes the attribute, with an empty value.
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
    // Without an error both error attributes are left out, so a reader must take their absence as
    // 0.
    if (error != 0) {
        AppendJobNumberAttribute(out, "e", error);
        AppendJobTextAttribute(out, "et", errorText.data, errorText.length);
    }
    out->AppendChar(' ');
}
