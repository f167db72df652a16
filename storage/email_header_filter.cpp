/*
 * Turns a search text into SQL conditions on tabEmailHeaders, and a list of sort keys into its
 * ordering text. A search takes two steps: ParseHeaderFilter sorts the text into one kind of
 * HeaderFilterTerm (equality, score or free text), and AppendHeaderFilter adds that term to the
 * caller's CSQLWhere. Address searches go through a sub-select, because the header row refers to
 * tabEmailAddress by uid. HeaderSortText stands apart from both. The functions share only constant
 * tables, so nothing is remembered between calls.
 */
#include "storage/email_header_filter.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"
#include "storage/sql_where.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A form is recognised only when its flag is among those passed to ParseHeaderFilter. Without
// 0x80, "ip=10" is searched as the free text "*ip=10*".
struct HeaderPrefixForm {
    const char* prefix;
    int32_t flag;
    const char* column;  // null: the From: address
};

constexpr HeaderPrefixForm kHeaderPrefixForms[] = {
    {"action=", 0x200, "tabEmailHeaders.szAction"}, {"subject=", 0x10, "tabEmailHeaders.szSubj"},
    {"from=", 0x4, nullptr},                          {"country=", 0x100, "tabEmailHeaders.szCntry"},
    {"ip=", 0x80, "tabEmailHeaders.szIP"},
};

// A flag may stand in several rows: 0x10 searches both szSubj and szSubjNorm.
struct HeaderLikeField {
    int32_t flag;
    const char* column;
};

// The free-text fields searched by LIKE, after the address searches.
constexpr HeaderLikeField kHeaderLikeFields[] = {
    {0x10, "szSubj"},  {0x10, "szSubjNorm"}, {0x8, "szFrm"},    {0x200, "szAction"}, {0x20, "szReason"},
    {0x40, "szData"},  {0x400, "szError"},   {0x800, "szUID"}, {0x100, "szCntry"},  {0x80, "szIP"},
};

struct HeaderSortKey {
    const char* key;
    const char* item;
};

// A key is matched by its leading letters, so "subject" finds "subj". The first match wins, so a
// new key that begins with an earlier one would never be reached.
constexpr HeaderSortKey kHeaderSortKeys[] = {
    {"date", "lnDateEmail"},
    {"time", "lnDateEmail"},
    {"size", "nSize"},
    {"rcpt", "szRcpt"},
    {"subj", "szSubj COLLATE NOCASE"},
    {"uid", "szUID"},
    {"cnt", "szCntry"},
    {"from", "szFrom"},
    {"sndr", "szSender"},
    {"ip", "szIP"},
    {"reason", "szReason COLLATE NOCASE"},
    {"data", "szData COLLATE NOCASE"},
    {"action", "szAction"},
    {"error", "szError COLLATE NOCASE"},
    {"remoteuid", "szRemoteUID"},
    {"match", "szMatch COLLATE NOCASE"},
};

// A score stops growing here, so that one more digit still fits.
constexpr int64_t kHeaderNumberLimit = (INT64_MAX - 9) / 10;

// Digits with commas ignored, after an optional sign; stops growing at a
// bound far beyond any score, before it could overflow.
int64_t ReadScore(const std::string& text, size_t& at)
{
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    int64_t value = 0;
    while (at < text.size() && (isdigit(static_cast<unsigned char>(text[at])) || text[at] == ',')) {
        // Digits past the bound are still consumed, so that at ends on the operator and not inside
        // the number.
        if (text[at] != ',' && value < kHeaderNumberLimit)
            value = value * 10 + (text[at] - '0');
        ++at;
    }
    return negative ? -value : value;
}

// Reads what follows "match" or "score". ">50" gives low 0, op '>' and high 50; "1,000-2,000"
// gives the range 1000 to 2000. Text that starts with neither a digit nor an operator leaves the
// term untouched.
void ParseScore(const std::string& rest, HeaderFilterTerm& term)
{
    if (rest.empty() || !(isdigit(static_cast<unsigned char>(rest[0])) || strchr("<=>", rest[0])))
        return;
    size_t at = 0;
    const int64_t low = ReadScore(rest, at);
    const char op = at < rest.size() ? rest[at] : 0;
    // The '-' is consumed here as a separator; otherwise "10-50" would read its second number as
    // -50.
    while (at < rest.size() && strchr("<>=-", rest[at]))
        ++at;
    const int64_t high = ReadScore(rest, at);
    // A lone number such as "50" has high 0 and ends here, as does a reversed range.
    if (low >= high)
        return;
    term.low = low;
    term.high = high;
    // A nonzero first number makes a range whatever the operator. "0-50" has low 0 just like
    // ">50", so there the '-' decides.
    if (low != 0 || op == '-')
        term.kind = HeaderFilterTerm::kMatchRange;
    else if (op == '=')
        term.kind = HeaderFilterTerm::kMatchText;
    else if (op == '<' || op == '>') {
        term.kind = HeaderFilterTerm::kMatchCompare;
        term.op = op;
    }
}

// Cuts the value at '+', ',' and blanks, dropping empty pieces: "US,CA+DE" gives three.
void SplitPieces(const std::string& rest, std::vector<std::string>& pieces)
{
    std::string piece;
    for (const char c : rest) {
        if (c == '+' || c == ',' || c == ' ') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    // A form without a value compares with the empty text, so that it still
    // makes a valid condition.
    if (pieces.empty())
        pieces.emplace_back();
}

void AppendAddressLike(CSQLWhere& where, const char* left, const std::string& pattern)
{
    CSQLWhere like;
    like.AddLike("tabEmailAddress", "szAddress", pattern.c_str(), true, true);
    AppendHeaderInSelect(where, left, "SELECT tabEmailAddress.uid FROM tabEmailAddress WHERE ", like, false);
}

void AppendFreeText(const HeaderFilterTerm& term, CSQLWhere& where)
{
    // Flags that name no searched field add nothing to where, not even a group.
    bool any = (term.flags & 0x7) != 0;
    for (const HeaderLikeField& field : kHeaderLikeFields)
        any = any || (term.flags & field.flag) != 0;
    if (!any)
        return;
    where.OpenGroup(true, false);
    if (term.flags & 0x2)
        AppendAddressLike(where, "tabEmailHeaders.uidSndr", term.pattern);
    if (term.flags & 0x4)
        AppendAddressLike(where, "tabEmailHeaders.uidFrom", term.pattern);
    // Recipients are linked through tabRcptAddr, so this search selects message uids and not
    // address uids.
    if (term.flags & 0x1) {
        CSQLWhere like;
        like.AddLike("tabEmailAddress", "szAddress", term.pattern.c_str(), true, true);
        AppendHeaderInSelect(where, "tabEmailHeaders.uid",
                             "SELECT tabRcptAddr.uidEmail FROM tabRcptAddr,tabEmailAddress WHERE "
                             "tabRcptAddr.uidAddr=tabEmailAddress.uid AND ",
                             like, false);
    }
    for (const HeaderLikeField& field : kHeaderLikeFields) {
        if (term.flags & field.flag)
            where.AddLike("tabEmailHeaders", field.column, term.pattern.c_str(), false, true);
    }
    where.CloseGroup();
}

}  // namespace

HeaderFilterTerm ParseHeaderFilter(const char* text, int32_t flags)
{
    HeaderFilterTerm term;
    if (!text || !*text || flags == 0)
        return term;
    // The trimmed copy serves the prefix and score forms only; free text keeps its own '*'
    // characters.
    const std::string trimmed(TrimmedView(text, " *"));
    for (const HeaderPrefixForm& form : kHeaderPrefixForms) {
        if ((flags & form.flag) && AsciiStartsWithNoCase(trimmed, form.prefix)) {
            term.kind = form.column ? HeaderFilterTerm::kEquals : HeaderFilterTerm::kFromEquals;
            term.column = form.column;
            SplitPieces(trimmed.substr(strlen(form.prefix)), term.pieces);
            return term;
        }
    }
    if (AsciiStartsWithNoCase(trimmed, "match") || AsciiStartsWithNoCase(trimmed, "score")) {
        // Both words have five letters, which is what the 5 skips.
        ParseScore(trimmed.substr(5), term);
        return term;
    }
    term.kind = HeaderFilterTerm::kFreeText;
    term.flags = flags;
    // A text with wildcards of its own is kept as given, "bob*" for one; a plain "bob" becomes
    // "*bob*".
    if (strpbrk(text, "?*"))
        term.pattern = text;
    else
        term.pattern = std::string("*") + text + "*";
    return term;
}

// Adds "left IN (head condition)" to where. The condition's values are appended in the same step
// as its text, so the two stay in the same order. left and head enter the SQL as they stand and
// must be constant text; searched text belongs in condition.
void AppendHeaderInSelect(CSQLWhere& where, const char* left, const char* head, const CSQLWhere& condition,
                          bool andJoin)
{
    std::string text(left);
    text += " IN (";
    text += head;
    text += condition.data ? condition.data : "";
    text += ')';
    where.AddText(text.c_str(), andJoin);
    where.values.Append(condition.values);
}

void AppendHeaderFilter(const HeaderFilterTerm& term, CSQLWhere& where)
{
    switch (term.kind) {
    case HeaderFilterTerm::kNone:
        return;
    case HeaderFilterTerm::kEquals:
    case HeaderFilterTerm::kFromEquals:
        where.OpenGroup(true, false);
        for (const std::string& piece : term.pieces) {
            if (term.column) {
                where.AddRaw(term.column, "=", piece.c_str(), false, false);
            } else {
                CSQLWhere equal;
                equal.AddRaw("tabEmailAddress.szAddress", "=", piece.c_str(), true, false);
                AppendHeaderInSelect(where, "tabEmailHeaders.uidFrom",
                                     "SELECT tabEmailAddress.uid FROM tabEmailAddress WHERE ", equal, false);
            }
        }
        where.CloseGroup();
        return;
    // Both bounds are exclusive: "10-50" asks for more than 10 and less than 50.
    case HeaderFilterTerm::kMatchRange:
        where.AddRaw("tabEmailHeaders.szMatch", ">", std::to_string(term.low).c_str(), true, false);
        where.AddRaw("tabEmailHeaders.szMatch", "<", std::to_string(term.high).c_str(), true, false);
        return;
    // The value compared carries a percent sign: "=50" looks for "50%".
    case HeaderFilterTerm::kMatchText:
        where.AddRaw("tabEmailHeaders.szMatch", "=", (std::to_string(term.high) + "%").c_str(), true, false);
        return;
    case HeaderFilterTerm::kMatchCompare: {
        const char op[2] = {term.op, 0};
        where.AddRaw("tabEmailHeaders.szMatch", op, std::to_string(term.high).c_str(), true, false);
        return;
    }
    case HeaderFilterTerm::kFreeText:
        AppendFreeText(term, where);
        return;
    }
}

// Builds the ordering from at most two keys, a leading '-' meaning descending: "-date,size" gives
// "lnDateEmail DESC,nSize". Only text from the table reaches the result, so an unknown key simply
// drops out. Null, empty or wholly unknown keys give an empty string.
std::string HeaderSortText(const char* keys)
{
    if (!keys || !*keys)
        return "";
    std::string items[2];
    const char* comma = strchr(keys, ',');
    const std::string given[2] = {comma ? std::string(keys, comma) : std::string(keys),
                                  comma ? std::string(comma + 1) : std::string()};
    for (int i = 0; i < (comma ? 2 : 1); ++i) {
        std::string key = given[i];
        const bool descending = !key.empty() && key[0] == '-';
        if (descending)
            key.erase(0, 1);
        for (const HeaderSortKey& known : kHeaderSortKeys) {
            if (key.compare(0, strlen(known.key), known.key) == 0) {
                items[i] = known.item;
                if (descending)
                    items[i] += " DESC";
                break;
            }
        }
    }
    std::string text = items[0];
    if (!items[1].empty())
        text += (text.empty() ? "" : ",") + items[1];
    // A single key gets the newest-first date as its second: "ip" becomes "szIP,lnDateEmail DESC".
    // The 11 is the length of "lnDateEmail", so a date order, descending or not, is left alone.
    // Any comma in keys, even a trailing one, turns this off.
    if (!comma && !text.empty() && text.compare(0, 11, "lnDateEmail") != 0)
        text += ",lnDateEmail DESC";
    return text;
}
