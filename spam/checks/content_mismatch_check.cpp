// The spam blocker's check that a message's plain text and HTML agree.
#include "spam/checks/content_mismatch_check.h"

#include "foundation/text/search.h"
#include "message/html_to_text.h"
#include "message/word_table.h"
#include "spam/checks/text_char_sets.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int32_t kMismatchSampleSize = 100;

// The separators of the plain text's words: those of the text checks and
// the digits.
std::string MismatchSeparators()
{
    std::string separators = "0123456789";
    for (int c = 1; c < 256; ++c)
        if (kSpamSeparators.Has(static_cast<char>(c)))
            separators += static_cast<char>(c);
    return separators;
}

// Whether few of the plain text's words occur in the converted HTML.
bool FewWordsShared(const CStr& plain, const CStr& converted, CWordTable& scratch, const CWordSet* stopWords)
{
    static const std::string kSeparators = MismatchSeparators();
    scratch.Clear();
    scratch.AddText(plain.data, plain.length, kSeparators.c_str(), stopWords, nullptr, 0, 1, 0, -1);
    std::vector<std::string> words;
    scratch.ForEachEntry([&](const CWordTable::Entry& entry) {
        words.emplace_back(scratch.WordOf(entry));
        return true;
    });
    if (words.empty())
        return false;
    // Drawn by a generator seeded from the text itself: the same message is
    // judged the same way each time it is checked or learnt.
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(
        std::hash<std::string_view>{}(std::string_view(plain.data, static_cast<size_t>(plain.length)))));
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    const int32_t draws = std::min<int32_t>(static_cast<int32_t>(words.size()), kMismatchSampleSize);
    int32_t found = 0;
    for (int32_t i = 0; i < draws; ++i) {
        const std::string& word = words[pick(random)];
        found += MemFindNoCase(converted.data, converted.length, word.data(), static_cast<int32_t>(word.size())) != nullptr;
    }
    return found * 100 / draws <= 55;
}

}  // namespace

void CheckContentMismatch(SpamHitRecord& hit, int32_t action, const CStr& html, const CStr& plain,
                          CWordTable& scratch, const CWordSet* stopWords, CSpamContext& context)
{
    if (action == kSpamActionNone)
        return;
    const bool hasHtml = html.data && html.length > 0;
    const bool hasPlain = plain.data && plain.length > 0;
    if (hasHtml != hasPlain) {
        context.AddHit(hit, action, "xtwgxcontentmismatch", "content mismatch", nullptr);
        return;
    }
    if (!hasHtml)
        return;
    CStr converted(html.length, html.data);
    converted.RemoveBetween(6, "<style", 8, "</style>", 0, 0);
    HTMLToText(converted);
    const int64_t c = converted.length;
    const int64_t d = plain.length;
    if (c <= 30 || d <= 30 || d >= 4096 || c >= 2048)
        return;
    const double x = static_cast<double>(c) * 100 / static_cast<double>(d);
    const bool mismatch = (x > 200 && x <= 400) || (x < 80 && FewWordsShared(plain, converted, scratch, stopWords));
    if (mismatch)
        context.AddHit(hit, action, "xtwgxcontentmismatch", "content mismatch", nullptr);
}
