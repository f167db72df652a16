// A time (seconds since 1970) together with its local or UTC breakdown and
// the system's fixed English text forms.
#pragma once

#include <cstdint>
#include <ctime>

class CBinStr;

class CDateTime {
public:
    int64_t time = 0;
    int32_t utc = 0;   // 1 when fields are the UTC breakdown, 0 when local
    std::tm fields{};  // all zeros when the time could not be broken down

    // The current time, broken down in local time (local != 0) or UTC.
    explicit CDateTime(int local);
    CDateTime(int64_t time, int local);
    virtual ~CDateTime() = default;

    void Set(int64_t time, int local);
    // "NOW" and "TODAY" (exactly so) are the current time; any other text is
    // read by ParseDateString, 0 when it cannot be read.
    void SetFromText(const char* text, int local);

    // The Format members append to text and return its new length.
    // "19:03:00 GMT" for UTC values; local values "19:03:00", or with withZone
    // "19:03:00 +0200" (the offset in force at that moment).
    int32_t FormatTime(CBinStr& text, int withZone) const;
    // "Tue, 17 Jun 2003".
    int32_t FormatDate(CBinStr& text) const;
    // "Tue, 17 Jun 2003 19:03": no seconds, no zone.
    int32_t FormatRFC822(CBinStr& text) const;
    // "2003-06-17T19:03:00".
    int32_t FormatISO8601(CBinStr& text) const;
    // " 7:03:00 pm", with " GMT" after UTC values; hours 0 and 12 show as 12.
    int32_t FormatTime12(CBinStr& text) const;
};
