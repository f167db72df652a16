// The spam blocker's checks of the mark-up of a message text.
#include "spam/checks/markup_checks.h"

#include "foundation/rules/regexp.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/text/word_set.h"
#include "message/word_table.h"
#include "spam/checks/tag_attribute.h"
#include "spam/known_html_words.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

// The shortest amount in digits alone has six of them: "$100,000" matches as "1", "00", "," and
// "000", while "$10,000" leaves too few digits for the second part. Before "million" one digit is
// enough, so "$2.5 million" matches as "2." and "5 million".
const char* const kMoneyExpression =
    "([$\xA3]|USD|usd|US\\$|euro|Euro|eur|EUR|US dollars|US)([ ]*)([0-9]+[.,]*)(([0-9][0-9]+[.,]*000)|([0-9 ]*million))";
// The comment body may hold letters and digits only, so "vi<!--x1-->agra" matches and "vi<!-- x1
// -->agra" does not. The '>' and '<' in the outer sets also let a comment squeezed between two
// tags match.
const char* const kHiddenCommentExpression = "[a-zA-Z0-9>]+<!--[a-zA-Z0-9]*-->[a-zA-Z0-9<]+";

namespace {

// Bounds the message text copied into a hit, since the digit and letter runs in both expressions
// have no upper length.
constexpr size_t kMarkupCopyLimit = 128;

bool HasMarkup(std::string_view text, std::string_view pattern)
{
    return FindNoCaseFrom(text, pattern) != std::string_view::npos;
}

// The first match of expression in text at or after start, or an empty view.
std::string_view FirstMatch(const char* expression, std::string_view text, size_t start = 0)
{
    // Each expression is compiled once for each thread that checks mail.
    thread_local std::unordered_map<const char*, std::unique_ptr<CRegExp>> compiled;
    // The key is the pointer, not the characters, which suits expressions held in constants that
    // live as long as the program. Exec leaves its groups in the CRegExp object, so each thread
    // needs its own.
    std::unique_ptr<CRegExp>& slot = compiled[expression];
    if (!slot) {
        slot = std::make_unique<CRegExp>();
        if (!slot->Compile(expression))
            return {};
    }
    CRegExp& regExp = *slot;
    if (regExp.Exec(text.data(), static_cast<int32_t>(start), static_cast<int32_t>(text.size())) < 0 ||
        !regExp.groupStart[0] || !regExp.groupEnd[0])
        return {};
    // The result points into the searched text and owns nothing, so it must not outlive that text.
    return std::string_view(regExp.groupStart[0], static_cast<size_t>(regExp.groupEnd[0] - regExp.groupStart[0]));
}

// The first place where a match of the money expression can begin, or
// npos: one of its markers, blanks, then a digit. No marker holds a digit
// or ends with a blank, so the first digit with a marker before it gives
// the first such place.
size_t MoneyStart(std::string_view text)
{
    // These must stay the same alternatives, in the same letter case, as the first group of
    // kMoneyExpression. A marker missing here could make the search start after a match and lose
    // it.
    static constexpr std::string_view kMarkers[] = {"$",    "\xA3", "USD", "usd", "US$",        "euro",
                                                    "Euro", "eur",  "EUR", "US",  "US dollars"};
    for (size_t digit = 0; digit < text.size(); ++digit) {
        if (!AsciiIsDigit(text[digit]))
            continue;
        size_t marked = digit;
        while (marked > 0 && text[marked - 1] == ' ')
            --marked;
        const std::string_view before = text.substr(0, marked);
        size_t start = std::string_view::npos;
        // Several markers can end at the same place, and the smallest start takes the longest. In
        // "US$ 100" the digit is at 4 and marked is 3: "$" gives 2, "US$" gives 0, so 0 is
        // returned.
        for (const std::string_view marker : kMarkers)
            if (before.ends_with(marker))
                start = std::min(start, marked - marker.size());
        if (start != std::string_view::npos)
            return start;
    }
    return std::string_view::npos;
}

// The first match of the money expression, or an empty view: the
// expression runs from the first place where a match can begin.
std::string_view FirstMoneyAmount(std::string_view text)
{
    // This place is only a lower bound, not yet a match. For "$5 or $100,000" it is 0, and the
    // expression then passes over "$5" to find the second amount. Without such a place the
    // expression is not run at all.
    const size_t start = MoneyStart(text);
    return start == std::string_view::npos ? std::string_view() : FirstMatch(kMoneyExpression, text, start);
}

// The start of the money amount whose number begins at number: its marker,
// or the tens word ending right before it; npos when there is neither.
size_t MoneyMarkerStart(std::string_view text, size_t number)
{
    static constexpr std::string_view kMarkers[] = {"$", "\xA3", "USD", "US", "euro", "Dollars", "GBP"};
    for (const std::string_view marker : kMarkers)
        if (number > marker.size() && AsciiEqualNoCase(text.substr(number - marker.size(), marker.size()), marker))
            return number - marker.size();
    // Each tens word below ends in 'y', so one character rules out the whole list.
    if (number == 0 || AsciiToLower(text[number - 1]) != 'y')
        return std::string_view::npos;
    static constexpr std::string_view kTens[] = {"TWENTY", "THIRTY",  "FORTY",  "FOURTY", "FIFTY",
                                                 "SIXTY",  "SEVENTY", "EIGHTY", "NINETY"};
    for (const std::string_view tens : kTens)
        if (number >= tens.size() && AsciiEqualNoCase(text.substr(number - tens.size(), tens.size()), tens))
            return number - tens.size();
    return std::string_view::npos;
}

// The amount before the first "million", from its marker to the end of the
// word; empty when there is none.
std::string_view MillionAmount(std::string_view text)
{
    const size_t million = FindNoCaseFrom(text, "million");
    if (million == std::string_view::npos)
        return {};
    // Walks back over digits, blanks and commas to where the number begins. In "USD 25,000
    // million" it stops right after "USD", and the result is the whole phrase. A '.' stops it too:
    // "USD 5.5 million" stops before the second 5, finds no marker there, and is left to
    // kMoneyExpression.
    size_t number = million;
    while (number > 0 && (AsciiIsDigit(text[number - 1]) || text[number - 1] == ' ' || text[number - 1] == ','))
        --number;
    const size_t start = MoneyMarkerStart(text, number);
    if (start == std::string_view::npos)
        return {};
    // The 7 is the length of "million", so the word itself is part of the amount.
    return text.substr(start, million + 7 - start);
}

}  // namespace

void CheckActiveX(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context)
{
    if (!text || action == kSpamActionNone)
        return;
    const std::string_view view(text);
    const size_t object = FindNoCaseFrom(view, "<object");
    if (!HasMarkup(view, "<html") || object == std::string_view::npos)
        return;
    // Cutting at the '>' keeps attributes of later tags out of the lookups below; an unclosed tag
    // runs to the end of the text.
    const size_t close = view.find('>', object);
    const std::string_view tag =
        view.substr(object, close == std::string_view::npos ? std::string_view::npos : close - object);
    const int32_t length = static_cast<int32_t>(tag.size());
    const CStr codebase = SpamTagAttribute(tag.data(), length, "codebase");
    // The Shockwave exception covers the codebase test alone: a data attribute or the OLE type
    // still counts beside a Shockwave codebase.
    const bool found = SpamTagAttribute(tag.data(), length, "data").length > 0 ||
                       (codebase.length > 0 && !HasMarkup(codebase.View(), "shockwave")) ||
                       AsciiEqualNoCase(SpamTagAttribute(tag.data(), length, "type").View(), "application/x-oleobject");
    if (found)
        context.AddHit(hit, action, "xtwgxactivex", "Embedded Active X control found", nullptr);
}

void CheckBadHTML(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context)
{
    if (!text || action == kSpamActionNone)
        return;
    const std::string_view view(text);
    if (!HasMarkup(view, "<html"))
        return;
    int32_t bad = 0;
    int32_t spans = 0;
    for (size_t at = view.find('<'); at != std::string_view::npos; at = view.find('<', at + 1)) {
        const std::string_view rest = view.substr(at);
        if (AsciiStartsWithNoCase(rest, "<?xml"))
            break;
        if (rest.starts_with("<!--")) {
            const size_t end = view.find("-->", at + 4);
            if (end == std::string_view::npos)
                break;
            // Leaves at on the '>' of "-->", so the next search starts just behind the comment and
            // tags inside it are not judged.
            at = end + 2;
            continue;
        }
        size_t name = at + 1;
        if (name < view.size() && view[name] == '/')
            ++name;
        const size_t end = view.find_first_of("@ /:>\t\r\n", name);
        if (end != std::string_view::npos && (view[end] == '@' || view[end] == ':'))
            continue;
        const std::string word(view.substr(name, end == std::string_view::npos ? std::string_view::npos : end - name));
        // The slash was skipped above, so an opening and a closing tag count separately; the
        // comparison is for lower case only.
        if (word.starts_with("span"))
            ++spans;
        if (!KnownHTMLWords().Contains(word.c_str()))
            ++bad;
    }
    if (bad > 1) {
        context.AddHit(hit, action, "xtwgxbadhtml", "A bad HTML tag was found", nullptr);
        context.GetWords().Increment("xtwgxbadhtml", bad);
    }
    // These structure words are counted whether or not bad names were recorded, and without a hit
    // of their own.
    if (!HasMarkup(view, "<head") || !HasMarkup(view, "</head"))
        context.GetWords().Increment("xtwgxbadhtmlHEAD", 1);
    if (!HasMarkup(view, "<body") || !HasMarkup(view, "</body"))
        context.GetWords().Increment("xtwgxbadhtmlBODY", 1);
    // With 21 such tags, a text of 1000 bytes gives 0.021 and is counted, while one of 2000 bytes
    // gives 0.0105 and is not.
    if (spans > 20 && static_cast<double>(spans) / static_cast<double>(view.size()) > 0.02)
        context.GetWords().Increment("xtwgxbadhtmlSPANS", 1);
}

void CheckMoneyExpression(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context)
{
    if (!text || action == kSpamActionNone)
        return;
    const std::string_view view(text);
    std::string_view amount = MillionAmount(view);
    if (amount.empty())
        amount = FirstMoneyAmount(view);
    if (amount.empty())
        return;
    const std::string reason = "the expression '" + std::string(amount.substr(0, kMarkupCopyLimit)) + "' was found";
    context.AddHit(hit, action, "xtwgxmillion", reason.c_str(), nullptr);
}

void CheckSuspiciousComment(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context)
{
    // Every match of the expression contains "<!--", so this plain search spares other texts the
    // slower expression.
    if (!text || action == kSpamActionNone || std::string_view(text).find("<!--") == std::string_view::npos)
        return;
    const std::string_view match = FirstMatch(kHiddenCommentExpression, text);
    if (match.empty())
        return;
    const std::string data(match.substr(0, kMarkupCopyLimit));
    context.AddHit(hit, action, "xtwgxcomment", "suspicious comment was found", data.c_str());
}

void CheckImageMaps(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context)
{
    if (!text || action == kSpamActionNone)
        return;
    const std::string_view view(text);
    // ShouldApply is asked again before each hit, so the loop stops once the action no longer
    // applies, even with tags left.
    for (size_t at = FindNoCaseFrom(view, "<map"); at != std::string_view::npos && context.ShouldApply(action);
         at = FindNoCaseFrom(view, "<map", at + 4))
        context.AddHit(hit, action, "xtwgximagemap", "image map found", nullptr);
}

void CheckPopup(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context)
{
    if (!text || action == kSpamActionNone)
        return;
    const std::string_view view(text);
    size_t at = FindNoCaseFrom(view, "window.open(");
    if (at == std::string_view::npos)
        at = FindNoCaseFrom(view, "window.createPopup(");
    if (at == std::string_view::npos)
        return;
    // The test keeps the unsigned subtraction from wrapping near the start of the text. With the
    // call at 100, bytes 36 to 99 are searched, and "onclick=" must lie wholly among them.
    const size_t before = at > 64 ? at - 64 : 0;
    if (!HasMarkup(view.substr(before, at - before), "onclick="))
        context.AddHit(hit, action, "xtwgxpopup", "popup window was found", nullptr);
}

void CheckIFrame(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context)
{
    if (text && action != kSpamActionNone && HasMarkup(text, "<iframe "))
        context.AddHit(hit, action, "xtwgxiframe", "<IFRAME>, inline frame, tag found", nullptr);
}

void CheckASCIIArt(SpamHitRecord& hit, int32_t action, const char* text, bool html, CSpamContext& context)
{
    if (!text || action == kSpamActionNone)
        return;
    std::string_view view(text);
    if (view.size() <= 80)
        return;
    // Counted before the view is narrowed, so line feeds outside the <pre> block count towards the
    // 4 needed below.
    const int32_t lineFeeds = static_cast<int32_t>(std::min<size_t>(std::count(view.begin(), view.end(), '\n'), 10));
    if (const size_t pre = FindNoCaseFrom(view, "<pre"); pre != std::string_view::npos) {
        view.remove_prefix(pre + 4);
        // Without a "</pre" the search gives npos, and substr keeps everything to the end.
        view = view.substr(0, FindNoCaseFrom(view, "</pre"));
    } else if (html) {
        return;
    }
    // Leading blanks would otherwise count as a gap before the first word.
    while (!view.empty() && std::string_view(" \r\n\t").find(view.front()) != std::string_view::npos)
        view.remove_prefix(1);
    int64_t words = 0, gap = 0, totalGap = 0, largestGap = 0, totalLength = 0, largestLength = 0;
    for (size_t at = 0; at < view.size();) {
        if (view[at] == ' ' || view[at] == '\t') {
            gap += view[at] == ' ' ? 1 : 4;
            ++at;
            continue;
        }
        const size_t end = std::min(view.find_first_of(" \t", at), view.size());
        // The length is one less than the bytes of the word, so a 35-byte word counts as 34 and
        // still passes the limit below. Only blanks and tabs end a word; a line break stays inside
        // it.
        const int64_t length = static_cast<int64_t>(end - at) - 1;
        ++words;
        totalGap += gap;
        largestGap = std::max(largestGap, gap);
        totalLength += length;
        largestLength = std::max(largestLength, length);
        gap = 0;
        at = end;
    }
    // The gap total is divided by words, not by gaps: four words with three gaps of 4 give 12 / 4
    // = 3.0 and fail, with gaps of 5 they give 3.75 and pass. Blanks after the last word are never
    // added.
    if (words > 0 && lineFeeds >= 4 && static_cast<double>(totalGap) / static_cast<double>(words) > 3.5 &&
        static_cast<double>(totalLength) / static_cast<double>(words) < 6 && largestLength < 35 && largestGap < 110)
        context.AddHit(hit, action, "xtwgxasciiart", "ASCII Art/Image was found in the email", nullptr);
}
