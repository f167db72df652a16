// Day and month names, and the month lookup by (partial) name.
#include "foundation/time/date_names.h"

#include "foundation/text/ascii_case.h"

#include <cstring>

const char* const kDayAbbreviations[8] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonthAbbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

namespace {

// Letters outside ASCII are written as their UTF-8 bytes. A hex escape swallows every hex digit
// after it, so one followed by a letter a to f would need the literal split.
const char* const kNorwegianDays[8] = {"S\xC3\xB8n", "Man", "Tir", "Ons", "Tor", "Fre", "L\xC3\xB8r", "S\xC3\xB8n"};
const char* const kNorwegianMonths[12] = {"Jan", "Feb", "Mar", "Apr", "Mai", "Jun",
                                          "Jul", "Aug", "Sep", "Okt", "Nov", "Des"};
const char* const kNorwegianMonthNames[12] = {"Januar", "Februar", "Mars",      "April",   "Mai",      "Juni",
                                              "Juli",   "August",  "September", "Oktober", "November", "Desember"};
const char* const kGermanDays[8] = {"Son", "Mon", "Die", "Mit", "Don", "Fre", "Sam", "Son"};
const char* const kGermanMonths[12] = {"Jan", "Feb", "M\xC3\xA4r", "Avr", "Mai", "Jun",
                                       "Jul", "Aug", "Sep",         "Okt", "Nov", "Dez"};
const char* const kGermanMonthNames[12] = {"Januar", "Februar", "M\xC3\xA4rz", "Avril",   "Mai",      "Juni",
                                           "Juli",   "August",  "September",     "Oktober", "November", "Dezember"};

}  // namespace

const DateNameTables kDateNameLanguages[3] = {
    {kNorwegianDays, kNorwegianMonths, kNorwegianMonthNames},
    {kDayAbbreviations, kMonthAbbreviations, kMonthNames},
    {kGermanDays, kGermanMonths, kGermanMonthNames},
};

namespace {

// The first match in calendar order wins, so "Ma" gives 3 for March and not 5 for May. A null
// table counts as one without a match.
int FindPrefixOf(int32_t length, const char* text, const char* const* names)
{
    if (!names)
        return 0;
    for (int i = 0; i < 12; i++) {
        // The length test comes first and keeps the comparison inside the name: "Janx" is four
        // bytes and "Jan" three, so that entry is passed over.
        if (std::strlen(names[i]) >= static_cast<size_t>(length) &&
            AsciiEqualNoCase(names[i], text, static_cast<size_t>(length)))
            return i + 1;
    }
    return 0;
}

}  // namespace

// The whole of names is tried before altNames. With abbreviations first and full names second,
// "Sept" is too long for "Sep" and is found as 9 in the second table.
int MonthFromName(int32_t length, const char* text, const char* const* names,
                  const char* const* altNames)
{
    // An empty text would be a prefix of the first name and read as January.
    if (!text || length <= 0)
        return 0;
    int month = FindPrefixOf(length, text, names);
    return month ? month : FindPrefixOf(length, text, altNames);
}

int MonthFromNameText(const char* text, const char* const* names, const char* const* altNames)
{
    return text ? MonthFromName(static_cast<int32_t>(std::strlen(text)), text, names, altNames) : 0;
}
