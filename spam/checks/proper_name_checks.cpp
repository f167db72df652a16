// The spam blocker's checks for personal names.
#include "spam/checks/proper_name_checks.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/word_set.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

// Up to five words of text, split at any of separators (empty words left out).
std::vector<std::string> FirstFiveWords(std::string_view text, std::string_view separators)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (words.size() < 5) {
        at = text.find_first_not_of(separators, at);
        if (at == std::string_view::npos)
            break;
        // The last word may have no separator after it; the search then gives npos and min turns
        // that into the text's end. "hi, anna" split at comma and blank gives "hi" and "anna".
        const size_t end = std::min(text.find_first_of(separators, at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

std::string LowerCopy(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = AsciiToLower(c);
    return lower;
}

void CheckProperNamesOfDisplayName(SpamHitRecord& hit, const CWordSet& names, const char* displayName,
                                   const char* token, CSpamContext& context)
{
    if (!displayName || !*displayName)
        return;
    const std::string_view name(displayName);
    const size_t blank = name.find(' ');
    // Without a blank the first lookup takes the whole name. "Anna Maria Berg" is looked up as
    // "Anna" and then as "Maria Berg", never as "Berg" alone. The case is kept here, while the
    // body and footer checks look up lower-case copies.
    const bool found = names.Contains(std::string(name.substr(0, blank)).c_str()) ||
                       (blank != std::string_view::npos && names.Contains(std::string(name.substr(blank + 1)).c_str()));
    if (found)
        context.AddHit(hit, kSpamActionWeight, token, nullptr, nullptr);
}

// Compared as beginnings of words, so "mr" covers "mrs" too.
constexpr std::string_view kGreetingWords[] = {"mr", "dear", "hi", "hey", "hello"};
// The comma in the last two keeps "yours" or "love" inside a sentence from counting as a closing.
constexpr std::string_view kClosingWords[] = {"regards", "sincerely", "faithfully", "laters",
                                              "cheers",  "yours,",    "love,"};

}  // namespace

void CheckProperNamesFrom(SpamHitRecord& hit, const CWordSet& names, const char* displayName, CSpamContext& context)
{
    CheckProperNamesOfDisplayName(hit, names, displayName, "xtwgxpropernamesfrom", context);
}

void CheckProperNamesTo(SpamHitRecord& hit, const CWordSet& names, const char* displayName, CSpamContext& context)
{
    CheckProperNamesOfDisplayName(hit, names, displayName, "xtwgxpropernamesto", context);
}

void CheckProperNamesBody(SpamHitRecord& hit, const CWordSet& names, const char* text, CSpamContext& context)
{
    if (!text || !*text)
        return;
    std::string_view line(text);
    // The min also covers text without a line feed: npos is larger than 64, and substr stops at
    // the end of shorter text.
    line = line.substr(0, std::min<size_t>(line.find('\n'), 64));
    // The words are strings of their own, so the loop does not depend on the temporary lower-case
    // copy.
    for (const std::string& word : FirstFiveWords(LowerCopy(line), ", !.\t\r\n")) {
        bool greeting = false;
        for (const std::string_view start : kGreetingWords)
            greeting = greeting || std::string_view(word).starts_with(start);
        if (!greeting && names.Contains(word.c_str())) {
            context.AddHit(hit, kSpamActionWeight, "xtwgxpropernamesbody", nullptr, nullptr);
            return;
        }
    }
}

void CheckProperNamesFooter(SpamHitRecord& hit, const CWordSet& names, const char* text, CSpamContext& context)
{
    if (!text || !*text)
        return;
    const std::string lower = LowerCopy(text);
    size_t at = std::string::npos;
    // The order of the table decides, not the place in the text: with "cheers" early and "regards"
    // later, "regards" is used. When none is found, at holds npos from the last search.
    for (const std::string_view closing : kClosingWords)
        if ((at = lower.find(closing)) != std::string::npos)
            break;
    if (at == std::string::npos)
        return;
    while (at < lower.size() && lower[at] >= 66 && lower[at] <= 121)
        ++at;
    while (at < lower.size() && std::string_view(",!. \r\n\t").find(lower[at]) != std::string_view::npos)
        ++at;
    // The steps above stop at the text's end at the latest, so substr cannot throw, and a closing
    // that ends the text leaves no words. For "regards, anna" the rest is "anna".
    const std::string_view rest = std::string_view(lower).substr(at, 64);
    for (const std::string& word : FirstFiveWords(rest, ".,<>?/:@;'~# \r\n\t")) {
        if (names.Contains(word.c_str())) {
            context.AddHit(hit, kSpamActionWeight, "xtwgxpropernamesfooter", nullptr, nullptr);
            return;
        }
    }
}
