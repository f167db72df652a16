/*
 * Turns the fields of an attachment search into the condition text and the URL path of an index
 * query. BuildAttachQuery first refuses values that would alter the query's structure, since they
 * are joined in as plain text. CIndexQuery then appends a condition for each filled field, with "
 * and " between them, and the joined text is encoded into the path last.
 */
#include "mailcore/attachments/attach_index_query.h"

#include "foundation/time/date_parse.h"
#include "foundation/time/date_range.h"
#include "foundation/codecs/url_escape.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Both ceilings fill in for a missing upper end, as AddRange writes two numbers each time. Sizes
// above 1610612736 bytes (1.5 GiB) therefore fall outside a range without a maximum.
constexpr int64_t kSizeCeiling = 1610612736;
constexpr int64_t kDateCeiling = 2000000000;
constexpr int64_t kDay = 86400;

// The double quote is absent from the set because SplitQueryWords handles it before asking here.
bool IsQueryWordBreak(unsigned char c)
{
    static const char kBreaks[] = " {}()[]:;@'~#<>,.?/!\\$%^&*`_-+=\xA3\xAC";
    return c && std::memchr(kBreaks, c, sizeof kBreaks - 1) != nullptr;
}

// Whether a value holds what ends a condition or adds one.
bool ChangesShape(std::string_view value)
{
    if (value.find_first_of("]{}\"") != std::string_view::npos)
        return true;
    // Tests for " and " in any case at each space. "salt and pepper" is refused, while "rock andy"
    // passes. The length test keeps the comparison inside the view, which need not end in a null.
    for (size_t at = value.find(' '); at != std::string_view::npos; at = value.find(' ', at + 1)) {
        if (value.size() - at >= 5 && strncasecmp(value.data() + at, " and ", 5) == 0)
            return true;
    }
    return false;
}

// A quoted word may hold anything but another quote; shape characters are
// refused in it too.
bool WordChangesShape(const std::string& word)
{
    // The outer quotes are taken off first, as ChangesShape refuses any quote it sees.
    std::string_view inside(word);
    if (inside.size() >= 2 && inside.front() == '"' && inside.back() == '"')
        inside = inside.substr(1, inside.size() - 2);
    return ChangesShape(inside);
}

// Text that does not start with a number reads as 0, which the size range treats like an empty
// field.
int64_t Number(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::string Encoded(const std::string& text)
{
    char* encoded = URLEncode(static_cast<int32_t>(text.size()), text.data());
    std::string result = encoded ? encoded : "";
    std::free(encoded);
    return result;
}

// Call this only when a condition is certain to follow, or the text would end in a dangling " and
// ".
void AddJoiner(std::string& conditions)
{
    if (!conditions.empty())
        conditions += " and ";
}

}  // namespace

void CIndexQuery::AddEquals(std::string_view name, std::string_view value)
{
    if (value.empty())
        return;
    AddJoiner(conditions);
    conditions.append(name).append("=").append(value);
}

void CIndexQuery::AddRange(std::string_view name, int64_t low, int64_t high)
{
    AddJoiner(conditions);
    conditions.append(name).append("=").append(std::to_string(low)).append("-").append(std::to_string(high));
}

void CIndexQuery::AddSizeRange(std::string_view name, const std::string& minimumKB, const std::string& maximumKB)
{
    int64_t minimum = Number(minimumKB);
    int64_t maximum = Number(maximumKB);
    if ((minimumKB.empty() && maximumKB.empty()) || (minimum == 0 && maximum == 0))
        return;
    int64_t low = minimum * 1024;
    // The upper end reaches half a KB further, so 10 and 20 give 10240-20992 and a file of 20.4 KB
    // still counts as 20.
    int64_t high = maximum * 1024 + 512;
    // Covers a minimum without a maximum: 10 and an empty field give low 10240 and high 512, so
    // the ceiling is used. A maximum below the minimum is treated the same way.
    if (high < low || high == 0)
        high = kSizeCeiling;
    if (high == low)
        high += 512;
    AddRange(name, low, high);
}

void CIndexQuery::AddDateRange(std::string_view name, int64_t from, int64_t to)
{
    if (from == 0 && to == 0)
        return;
    if (to == 0)
        to = kDateCeiling;
    // Equal ends would span no time, so they become one day: 1000000 and 1000000 give
    // 1000000-1086400.
    if (from == to)
        to += kDay;
    AddRange(name, from, to);
}

// Builds a brace list in the order given, for example /file/@sbj ftcontains {"red car",blue}.
// Quoted words must arrive with their quotes.
void CIndexQuery::AddWords(std::string_view name, const std::vector<std::string>& words)
{
    if (words.empty())
        return;
    AddJoiner(conditions);
    conditions.append(name).append(" ftcontains {");
    for (size_t i = 0; i < words.size(); ++i)
        conditions.append(i ? "," : "").append(words[i]);
    conditions += '}';
}

// Cuts at the break characters but keeps quoted phrases whole, quotes included: annual "budget
// plan" v2.1 gives annual, "budget plan", v2 and 1.
std::vector<std::string> SplitQueryWords(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            size_t close = text.find('"', i + 1);
            // An unclosed quote takes the rest of the text and receives its closing quote below.
            if (close == std::string_view::npos)
                close = text.size();
            if (!word.empty())
                words.push_back(std::move(word));
            word.assign(text.substr(i, close - i));
            word += '"';
            words.push_back(std::move(word));
            word.clear();
            // The loop's increment then steps past the closing quote, so it does not open a new
            // phrase.
            i = close;
        } else if (IsQueryWordBreak(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += static_cast<char>(c);
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

int32_t BuildAttachQuery(const AttachQueryParams& params, std::string& conditions, std::string& path)
{
    // These four enter the conditions as they are. Sizes and dates are turned into numbers first,
    // and sort is encoded separately.
    for (const std::string* value : {&params.ctype, &params.type, &params.rcpt, &params.sndr}) {
        if (ChangesShape(*value))
            return kAttachQueryRefused;
    }
    std::vector<std::string> subjectWords = SplitQueryWords(params.sbj);
    std::vector<std::string> nameWords = SplitQueryWords(params.name);
    // Checked after splitting, since the quotes in the raw text would themselves be refused.
    // Outside quotes the brackets, braces and spaces are separators, so only a quoted phrase can
    // fail here.
    for (const auto* words : {&subjectWords, &nameWords}) {
        for (const std::string& word : *words) {
            if (WordChangesShape(word))
                return kAttachQueryRefused;
        }
    }

    CIndexQuery query;
    query.AddWords("/file/@sbj", subjectWords);
    query.AddWords("/file/@name", nameWords);
    query.AddEquals("/file/@ctype", params.ctype);
    query.AddEquals("/file/@ext", params.type);
    // A missing date is passed as 0, which leaves that side of the range open.
    if (!params.datemin.empty() || !params.datemax.empty())
        query.AddDateRange("/file/@mod", params.datemin.empty() ? 0 : ParseDateString(params.datemin.c_str()),
                           params.datemax.empty() ? 0 : DateRangeEnd(ParseDateString(params.datemax.c_str()), 0));
    query.AddSizeRange("/file/@size", params.sizemin, params.sizemax);
    if (!params.rcpt.empty()) {
        AddJoiner(query.conditions);
        query.conditions += "/file/@rcpt=" + params.rcpt;
    }
    if (!params.sndr.empty()) {
        AddJoiner(query.conditions);
        query.conditions += "/file/@sndr=" + params.sndr;
    }
    // Written even when empty, so the caller's old text is gone; a refusal above leaves both
    // outputs untouched, and an empty query leaves path untouched.
    conditions = query.conditions;
    if (conditions.empty())
        return kAttachQueryEmpty;

    path = "/?action=xpath&flags=255&index=xml&fmt=xpath&sort=" +
           (params.sort.empty() ? std::string("weight") : Encoded(params.sort)) +
           "&batchstart=" + std::to_string(params.startfrom);
    // A count of 0 leaves the batch length out of the request.
    if (params.count != 0)
        path += "&batchlength=" + std::to_string(params.count);
    // Encoded after joining, so the spaces and quotes between conditions are covered too; the
    // surrounding brackets stay literal.
    path += "&path=[" + Encoded(conditions) + "]";
    return kAttachQueryOk;
}
