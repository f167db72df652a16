#include "foundation/job_op.h"

#include <cstring>

namespace {

// Error texts often come from peers; escape them so that a quote or markup
// in the text cannot break the attribute or the record around it.
void AppendAttributeValue(CStr* out, const CStr& text)
{
    for (int32_t i = 0; i < text.length; ++i) {
        char c = text.data[i];
        switch (c) {
        case '&': out->AppendSz("&amp;"); break;
        case '<': out->AppendSz("&lt;"); break;
        case '>': out->AppendSz("&gt;"); break;
        case '"': out->AppendSz("&quot;"); break;
        default: out->AppendChar(c); break;
        }
    }
}

void AppendNumberAttribute(CStr* out, const char* name, int32_t value)
{
    out->AppendChar(' ');
    out->AppendSz(name);
    out->AppendSz("=\"");
    out->AppendInt(value);
    out->AppendChar('"');
}

}  // namespace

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
    AppendNumberAttribute(out, "v", verb);
    AppendNumberAttribute(out, "s", status);
    if (error != 0) {
        AppendNumberAttribute(out, "e", error);
        out->AppendSz(" et=\"");
        AppendAttributeValue(out, errorText);
        out->AppendChar('"');
    }
    out->AppendChar(' ');
}
