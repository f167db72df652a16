// The free-form date reader and the time-of-day reader.
#include "foundation/time/date_parse.h"

#include "foundation/text/ascii_case.h"
#include "foundation/time/broken_time.h"
#include "foundation/time/date_names.h"
#include "foundation/text/text_shape.h"
#include "foundation/time/time_zone.h"
#include "foundation/text/tokens.h"

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Punctuation that people and mail programs put around a date.
constexpr char kDateTrimChars[] = " -+=:;<>,.?/@#~'!\"\xA3$%^&*()\r\n\t";
// The hyphen is not in this set, because a leading one marks a zone token; hyphenated dates are
// cut later. The T separates date and time in "2024-01-05T10:20:30".
constexpr char kDateBreaks[] = "/\\ .()T";
// The letters let "10h30m15s" split into 10, 30 and 15.
constexpr char kTimeOfDayBreaks[] = ":.; hmso";

// Field values are held to nine digits: far beyond any date, and sums of
// them in 64 bits cannot overflow.
constexpr int64_t kValueLimit = 999999999;

// atol's reading: an optional sign, then digits up to the first other byte.
int64_t DecimalValue(std::string_view text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && AsciiIsDigit(text[i]); i++) {
        value = value * 10 + (text[i] - '0');
        if (value > kValueLimit)
            value = kValueLimit;
    }
    return negative ? -value : value;
}

// The value behind the next separator at or after *position, which moves past
// it; 0 when there is none.
int64_t ValueAfter(std::string_view text, char separator, size_t* position)
{
    size_t at = text.find(separator, *position);
    if (at == std::string_view::npos) {
        *position = text.size();
        return 0;
    }
    *position = at + 1;
    return DecimalValue(text.substr(at + 1));
}

void TrimDateText(std::string& text)
{
    text.resize(TrimCharsOf(static_cast<int32_t>(text.size()), text.data(), kDateTrimChars));
}

// Cuts text in place at the characters of set; empty pieces are dropped.
std::vector<char*> CutAtCharsOf(std::string& text, const char* set)
{
    // The pieces point into text, so it must outlive them and must not be resized while they are
    // in use.
    std::vector<char*> pieces;
    char* state = nullptr;
    for (char* piece = NextToken(text.data(), set, &state); piece; piece = NextToken(nullptr, set, &state))
        pieces.push_back(piece);
    return pieces;
}

// Seconds east of UTC of a zone token such as "-0530" or "+01:00".
int64_t ZoneOffset(std::string_view token)
{
    int64_t sign = token.front() == '-' ? -1 : 1;
    std::string_view body = token.substr(1);
    size_t digits = 0;
    while (digits < body.size() && AsciiIsDigit(body[digits]))
        digits++;
    if (digits == 0)
        return 0;
    int64_t value = DecimalValue(body.substr(0, digits));
    int64_t hours;
    int64_t minutes;
    if (digits < body.size() && (body[digits] == ':' || body[digits] == ';')) {
        hours = value;  // "05:30", "05;30"
        minutes = DecimalValue(body.substr(digits + 1));
    } else if (digits <= 2) {
        hours = value;  // "+01"
        minutes = 0;
    } else {
        // "-0530" gives 530 / 100 = 5 hours and "30" from the third digit on, so -19800 seconds.
        hours = value / 100;  // "0530"
        size_t semicolon = body.find(';');
        minutes = DecimalValue(semicolon == std::string_view::npos ? body.substr(2) : body.substr(semicolon + 1));
    }
    return sign * (hours * 3600 + minutes * 60);
}

struct DayMonthYear {
    int64_t day = 0;
    int64_t month = 0;
    int64_t year = 0;
};

// Chooses which of the first three numbers e, f, g are day, month and year.
DayMonthYear ChooseFields(int64_t e, int64_t f, int64_t g, int monthName, bool monthFirst,
                          int64_t twoDigitYearNow)
{
    DayMonthYear d;
    if (monthName) {
        d.month = monthName;
        // With a named month two numbers remain, and one above 31 must be the year. When that does
        // not settle it, the second is the year if it is not later than the current two-digit
        // year: in 2025, "5 Mar 24" is 5 March 2024, but "5 Mar 29" is 29 March 2005.
        bool dayFirst;
        if (f > 31 && e <= 31)
            dayFirst = true;
        else if (e > 31 && f <= 31)
            dayFirst = false;
        else
            dayFirst = f <= twoDigitYearNow;
        d.day = dayFirst ? e : f;
        d.year = dayFirst ? f : e;
    } else if (e <= 12 && f > 12 && g > 31) {
        d = {f, e, g};
    } else if (e > 12 && f <= 12 && g > 31) {
        d = {e, f, g};
    } else if (e > 31 && f <= 12 && g < 31) {
        // "2023-01-05" arrives as 2023, 1, 5: the first number can be neither day nor month, so it
        // is the year.
        d = {g, f, e};
    } else if (g > 31 || e <= 31) {
        // Where both of the first two numbers may be months, the region decides: 3/4/2023 is 4
        // March when month-first and 3 April otherwise.
        d = monthFirst ? DayMonthYear{f, e, g} : DayMonthYear{e, f, g};
    } else {
        d = monthFirst ? DayMonthYear{g, f, e} : DayMonthYear{f, g, e};
    }
    // Corrects a month that cannot be one. Day-first, "2023-01-31" reaches here as day 1, month 31
    // and leaves as 31 January.
    if (d.month > 12 && d.day <= 12)
        std::swap(d.month, d.day);
    return d;
}

}  // namespace

int64_t ParseDateString(const char* text)
{
    if (!text || !*text)
        return 0;
    std::string copy(text);
    TrimDateText(copy);
    for (int day = 0; day < 7; day++) {
        if (copy.compare(0, 3, kDayAbbreviations[day]) == 0) {
            // Just three letters go; the "day" left of "Monday" stays as a token that is neither a
            // number nor a month.
            copy.erase(0, 3);
            TrimDateText(copy);
            if (copy.empty())
                return 0;
            break;
        }
    }
    bool monthFirst = IsUSTimeZone();
    if (copy.size() >= 2 && AsciiEqualNoCase(copy.data(), "US", 2)) {
        monthFirst = true;
        copy.erase(0, 2);
    }

    std::vector<char*> tokens = CutAtCharsOf(copy, kDateBreaks);
    size_t timeToken = tokens.size();
    size_t zoneToken = tokens.size();
    for (size_t i = 0; i < tokens.size(); i++) {
        // The first token with a colon is the time, so a later "+01:00" falls through to the sign
        // test and becomes the zone.
        if (timeToken == tokens.size() && std::strchr(tokens[i], ':'))
            timeToken = i;
        else if (tokens[i][0] == '-' || tokens[i][0] == '+')
            zoneToken = i;
    }

    int64_t numbers[3] = {0, 0, 0};
    int count = 0;
    int monthName = 0;
    auto takePart = [&](std::string_view part) {
        int64_t value = DecimalValue(part);
        // Text such as "Mar" reads as 0, so a zero sends the part to the month lookup; the first
        // name found is kept, and numbers after the third are ignored.
        if (value != 0) {
            if (count < 3)
                numbers[count++] = value;
        } else if (!monthName) {
            monthName = MonthFromName(static_cast<int32_t>(part.size()), part.data(), kMonthAbbreviations,
                                      kMonthNames);
        }
    };
    for (size_t i = 0; i < tokens.size(); i++) {
        if (i == timeToken || i == zoneToken)
            continue;
        // Empty parts between hyphens would add nothing, so they may be skipped.
        char* state = nullptr;
        for (char* part = NextToken(tokens[i], "-", &state); part; part = NextToken(nullptr, "-", &state))
            takePart(part);
    }

    std::tm now;
    GmTimeCopy(std::time(nullptr), &now);
    // The current year in std::tm's form, 125 in 2025, is above 31, so ChooseFields takes "5/3" as
    // day and month, and the year adjustment below leaves it unchanged.
    if (count < 3)
        numbers[2] = now.tm_year;
    DayMonthYear date = ChooseFields(numbers[0], numbers[1], numbers[2], monthName, monthFirst,
                                     int64_t{now.tm_year} - 100);
    // A text without a day or a month in it is not a date.
    if (date.day < 1 || date.day > 31 || date.month < 1 || date.month > 12)
        return 0;
    // Brings the year to std::tm's count from 1900: 2023 becomes 123, 24 becomes 124, and 98 stays
    // 98.
    if (date.year >= 1970)
        date.year -= 1900;
    else if (date.year < 70)
        date.year += 100;

    int64_t hour = 0;
    int64_t minute = 0;
    int64_t second = 0;
    int64_t zone = 0;
    if (timeToken < tokens.size()) {
        std::string_view time = tokens[timeToken];
        size_t position = 0;
        hour = DecimalValue(time);
        minute = ValueAfter(time, ':', &position);
        second = ValueAfter(time, ':', &position);
        if (zoneToken < tokens.size())
            zone = ZoneOffset(tokens[zoneToken]);
    }

    std::tm fields = now;
    fields.tm_sec = static_cast<int>(second);
    fields.tm_min = static_cast<int>(minute);
    fields.tm_hour = static_cast<int>(hour);
    fields.tm_mday = static_cast<int>(date.day);
    fields.tm_mon = static_cast<int>(date.month - 1);
    fields.tm_year = static_cast<int>(date.year);
    // Text at +01:00 is an hour ahead of UTC, so the offset is subtracted: 12:00 +0100 is 11:00
    // UTC. A failure, -1, becomes 0.
    int64_t result = TmToTime(&fields, -zone, 0);
    return result < 0 ? 0 : result;
}

int32_t ParseTimeOfDay(const char* text)
{
    if (!text || !*text)
        return 0;
    std::string copy(text);
    enum { kNoClock, kAm, kPm } clock = kNoClock;
    for (size_t i = 0; i + 1 < copy.size(); i++) {
        char first = AsciiToLower(copy[i]);
        if ((first != 'a' && first != 'p') || AsciiToLower(copy[i + 1]) != 'm')
            continue;
        // A letter on either side means the two letters belong to a word, as in "stamp"; that
        // place is skipped.
        if ((i > 0 && IsAsciiLetter(copy[i - 1])) || (i + 2 < copy.size() && IsAsciiLetter(copy[i + 2])))
            continue;
        clock = first == 'a' ? kAm : kPm;
        copy[i] = copy[i + 1] = ' ';
        break;
    }
    std::vector<char*> tokens = CutAtCharsOf(copy, kTimeOfDayBreaks);
    int64_t hour = tokens.size() > 0 ? DecimalValue(tokens[0]) : 0;
    // "5:06 pm" gives hour 17 and 61560 seconds in all; "12:30 am" gives hour 0 and 1800. 12 pm
    // and hours above 12 stay as they are.
    if (clock == kPm && hour >= 1 && hour <= 11)
        hour += 12;
    else if (clock == kAm && hour == 12)
        hour = 0;
    int64_t seconds = hour * 3600;
    if (tokens.size() > 1)
        seconds += DecimalValue(tokens[1]) * 60;
    if (tokens.size() > 2)
        seconds += DecimalValue(tokens[2]);
    // An hour can have nine digits here, and times 3600 that needs more than 32 bits; such a text
    // reads as 0.
    return seconds < INT32_MIN || seconds > INT32_MAX ? 0 : static_cast<int32_t>(seconds);
}
