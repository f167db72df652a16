// The search of the attachment index that the archive store keeps: the
// condition text ("/file/@name ftcontains {w1,w2} and /file/@size=lo-hi"...)
// built from the parameters of the attachment query, and the request path
// of the store's "xpath" search.
//
// Values that could end a condition or add one of their own ("]", "{", "}",
// a double quote, " and ") are refused rather than passed on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum : int32_t {
    kAttachQueryOk = 0,
    kAttachQueryEmpty = 1,     // no condition: nothing to ask
    kAttachQueryRefused = -1,  // a value would change the condition's shape
};

class CIndexQuery {
public:
    std::string conditions;

    // Nothing for an empty value; else " and " (unless first), name, "=",
    // value.
    void AddEquals(std::string_view name, std::string_view value);
    // " and " (unless first), name, "=", low, "-", high.
    void AddRange(std::string_view name, int64_t low, int64_t high);
    // Sizes in KB texts: nothing when both are empty or both 0; the range
    // is min × 1024 to max × 1024 + 512, a high end of 0 or below the low
    // one being 1,610,612,736, equal ends getting 512 more at the top.
    void AddSizeRange(std::string_view name, const std::string& minimumKB, const std::string& maximumKB);
    // Seconds since 1970: nothing when both are 0; a "to" of 0 becomes
    // 2000000000, equal ends get a day more at the top.
    void AddDateRange(std::string_view name, int64_t from, int64_t to);
    // name " ftcontains {" the words joined by "," "}"; nothing without words.
    void AddWords(std::string_view name, const std::vector<std::string>& words);
};

// The words of a search text: cut at blanks and punctuation (see the
// source), a part in double quotes one word with its quotes; empty words
// dropped.
std::vector<std::string> SplitQueryWords(std::string_view text);

struct AttachQueryParams {
    std::string sbj{};
    std::string name{};
    std::string rcpt{};
    std::string sndr{};
    std::string ctype{};
    std::string type{};
    std::string datemin{};  // free-form dates
    std::string datemax{};  // a date without a time of day takes in that day (DateRangeEnd)
    std::string sizemin{};  // KB
    std::string sizemax{};
    std::string sort{};
    int64_t count = 0;
    int64_t startfrom = 0;
};

// Builds the condition text and the store's request path (with the
// conditions URL-encoded inside "&path=[...]"). kAttachQueryOk,
// kAttachQueryEmpty or kAttachQueryRefused.
int32_t BuildAttachQuery(const AttachQueryParams& params, std::string& conditions, std::string& path);
