// The administrator's filter language for header searches, and the sort
// keys of header listings. A filter text is one of: a prefix form
// ("action=", "subject=", "from=", "country=", "ip=" followed by values
// separated by "+", "," or blanks), a score range ("match50-80",
// "score>70", "match=85"), or free text searched with LIKE in the fields
// the filter flags name. Every value taken from the text reaches SQLite as a
// bound parameter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSQLWhere;

struct HeaderFilterTerm {
    enum Kind {
        kNone,          // adds no condition
        kEquals,        // column equals one of the pieces
        kFromEquals,    // the From: address equals one of the pieces
        kMatchRange,    // low < szMatch < high
        kMatchText,     // szMatch equals the text of high followed by "%"
        kMatchCompare,  // szMatch compared by op with high
        kFreeText,      // pattern searched in the fields of flags
    };
    Kind kind = kNone;
    const char* column = nullptr;     // kEquals: szAction, szSubj, szCntry or szIP
    std::vector<std::string> pieces;  // kEquals, kFromEquals; one "" when the form has no value
    int64_t low = 0;
    int64_t high = 0;
    char op = 0;                      // kMatchCompare: '<' or '>'
    std::string pattern;              // kFreeText: wildcard pattern ("*" and "?")
    int32_t flags = 0;                // kFreeText: the fields searched
};

// Reads the filter text under the filter flags (the enabled prefix forms
// and the free-text fields). Null or empty text, or flags 0, give kNone.
HeaderFilterTerm ParseHeaderFilter(const char* text, int32_t flags);

// Appends the term's condition to where, joined by AND; nothing for kNone
// and for free text whose flags name no field.
void AppendHeaderFilter(const HeaderFilterTerm& term, CSQLWhere& where);

// Appends left " IN (" head condition ")" to where (joined by AND or OR)
// with the condition's bound values.
void AppendHeaderInSelect(CSQLWhere& where, const char* left, const char* head, const CSQLWhere& condition,
                          bool andJoin);

// The ORDER BY text of the sort keys: the first key and the one after the
// first ","; each may begin with "-" (descending). One recognised key other
// than the date is followed by ",lnDateEmail DESC". "" when none is known.
std::string HeaderSortText(const char* keys);
