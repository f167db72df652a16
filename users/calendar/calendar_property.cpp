/*
 * Turns one property into text in two forms that differ only in their separators, and cuts its
 * parameter text into pieces. Neither form adds a line end; that is left to the caller.
 */
#include "users/calendar/calendar_property.h"

#include "foundation/text/binstr.h"
#include "users/calendar/ical_text.h"

void CCalendarProperty::Write(CBinStr& out) const
{
    out.Append(static_cast<int32_t>(name.size()), name.data());
    if (!params.empty()) {
        out.AppendChar(';');
        out.Append(static_cast<int32_t>(params.size()), params.data());
    }
    out.AppendChar(':');
    out.Append(static_cast<int32_t>(value.size()), value.data());
}

void CCalendarProperty::WriteEscaped(CBinStr& out) const
{
    out.Append(static_cast<int32_t>(name.size()), name.data());
    if (!params.empty()) {
        out.AppendSz("_;_");
        out.Append(static_cast<int32_t>(params.size()), params.data());
    }
    out.AppendSz("_:_");
    out.Append(static_cast<int32_t>(value.size()), value.data());
}

std::vector<std::string> CCalendarProperty::SplitParams() const
{
    // The call below needs its leading "::", because the plain name would find this member and not
    // the free function.
    std::vector<std::string> list;
    ::SplitParams(params.c_str(), list);
    return list;
}
