// The system's own display properties of a calendar item: its position,
// its place in an ordered list and its colour.
#pragma once

#include <cstdint>

class CCalendarItem;
class CColour;

class CCalendarItemDisplay {
public:
    explicit CCalendarItemDisplay(CCalendarItem& item) : item(item) {}
    CCalendarItemDisplay(const CCalendarItemDisplay&) = delete;
    CCalendarItemDisplay& operator=(const CCalendarItemDisplay&) = delete;

    bool GetPosition(int32_t& x, int32_t& y);
    void SetPosition(int32_t x, int32_t y);
    bool GetOrder(int32_t& n);
    void SetOrder(int32_t n);
    bool GetColor(CColour& colour);
    void SetColor(const CColour& colour);

private:
    CCalendarItem& item;
};
