/*
 * Keeps an item's position, order and colour as X-TWK properties of the item itself, so they are
 * held with its other properties. Getters return false and leave their outputs untouched when the
 * property is absent.
 */
#include "users/calendar/calendar_item_display.h"

#include "foundation/images/colour.h"
#include "foundation/text/sz_buf.h"
#include "users/calendar/calendar_item.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads a signed decimal number, commas ignored.
int32_t ReadGroupedNumber(const char* text)
{
    // The sum is 64 bits wide and capped after every digit, so a long run of digits stops at
    // 2147483647 instead of overflowing. "1,234" gives 1234, "-5" gives -5, and reading ends at
    // the first other character.
    int64_t n = 0;
    bool negative = false;
    const char* p = text;
    while (*p == ' ')
        ++p;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    for (; *p; ++p) {
        if (*p >= '0' && *p <= '9')
            n = std::min<int64_t>(n * 10 + (*p - '0'), 2147483647);
        else if (*p != ',')
            break;
    }
    return static_cast<int32_t>(negative ? -n : n);
}

}  // namespace

bool CCalendarItemDisplay::GetPosition(int32_t& x, int32_t& y)
{
    const char* value = item.GetValue(10, "X-TWK-POS:");
    if (!value)
        return false;
    x = std::atoi(value);
    const char* comma = std::strchr(value, ',');
    // "120,45" gives x 120 and y 45; "120" alone gives y 0.
    y = comma ? std::atoi(comma + 1) : 0;
    return true;
}

void CCalendarItemDisplay::SetPosition(int32_t x, int32_t y)
{
    item.SetProperty(10, "X-TWK-POS:", nullptr, (std::to_string(x) + "," + std::to_string(y)).c_str());
}

bool CCalendarItemDisplay::GetOrder(int32_t& n)
{
    const char* value = item.GetValue(12, "X-TWK-ORDER:");
    if (!value)
        return false;
    n = ReadGroupedNumber(value);
    return true;
}

void CCalendarItemDisplay::SetOrder(int32_t n)
{
    item.SetProperty(12, "X-TWK-ORDER:", nullptr, std::to_string(n).c_str());
}

bool CCalendarItemDisplay::GetColor(CColour& colour)
{
    const char* value = item.GetValue(12, "X-TWK-COLOR:");
    if (!value)
        return false;
    colour.Parse(value);
    return true;
}

void CCalendarItemDisplay::SetColor(const CColour& colour)
{
    // An unset colour leaves the stored one as it is.
    if (!colour.set)
        return;
    CSZBuf text;
    colour.Format(text);
    item.SetProperty(12, "X-TWK-COLOR:", nullptr, text.data);
}
