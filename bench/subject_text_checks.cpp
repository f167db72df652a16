// The spam blocker's subject and text pattern checks (hash buster with its
// phone-call expression, gappy text, numerical text and the subject's shape
// words) over 1,000 message texts of 20 KB, beside RE2 running the same
// expressions on the same texts in the same way (the gappy forms tried in
// order and retried after each match, the others searched once). The quarn
// side also walks the hash buster's words and makes the shape words, which
// the RE2 side leaves out.
#include "bench/interleaved_rounds.h"
#include "spam/checks/subject_checks.h"
#include "spam/checks/text_pattern_checks.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kTexts = 1000;
constexpr size_t kTextSize = 20 * 1024;

// Ordinary prose with now and then a gappy word, a junk run, a word with
// digits for letters, a phone invitation and a subject-like capital line.
std::vector<std::string> MessageTexts()
{
    static const char* const kWords[] = {"the", "offer", "meeting", "tomorrow", "please", "report",
                                         "invoice", "attached", "regards", "project", "update", "team"};
    static const char* const kOdd[] = {" f.r.e.e ", " buy=cheap=pills ", " via~gra ", " qwrtzp bcdfgh xzkwpl ",
                                       " h0me ", " Call us now 0-800 1234 ", "\nFREE OFFER TODAY\n"};
    std::mt19937 random(93);
    std::vector<std::string> texts;
    for (int i = 0; i < kTexts; ++i) {
        std::string text;
        while (text.size() < kTextSize) {
            text += random() % 200 == 0 ? kOdd[random() % 7] : kWords[random() % 12];
            text += random() % 12 == 0 ? ".\n" : " ";
        }
        text.resize(kTextSize);
        texts.push_back(std::move(text));
    }
    return texts;
}

bool QuarnRound(const std::vector<std::string>& texts)
{
    CSpamContext context;
    for (const std::string& text : texts) {
        context.Reset();
        SpamHitRecord hit;
        CStr edited(static_cast<int32_t>(text.size()), text.data());
        CheckHashBuster(hit, kSpamActionWeight, "xtwgxconthashbuster", edited, context);
        CheckGappyText(hit, kSpamActionWeight, edited.data, "xtwgxcontgappy", context);
        CheckNumericalText(hit, kSpamActionWeight, edited.data, context);
        AddSubjectShapeTokens(text.substr(0, text.find('\n')).c_str(), context);
        benchmark::DoNotOptimize(context.GetFlags());
    }
    return true;
}

struct Re2Expressions {
    Re2Expressions() : callPhone(kCallPhoneExpression), numerical(kNumericalExpression)
    {
        for (const char* expression : kGappyExpressions)
            gappy.push_back(std::make_unique<RE2>(expression));
    }
    bool Ok() const
    {
        bool ok = callPhone.ok() && numerical.ok();
        for (const auto& expression : gappy)
            ok = ok && expression->ok();
        return ok;
    }
    RE2 callPhone;
    RE2 numerical;
    std::vector<std::unique_ptr<RE2>> gappy;
};

bool Re2Round(const Re2Expressions& expressions, const std::vector<std::string>& texts)
{
    int64_t found = 0;
    for (const std::string& text : texts) {
        const re2::StringPiece piece(text);
        re2::StringPiece match;
        found += expressions.callPhone.Match(piece, 0, piece.size(), RE2::UNANCHORED, &match, 1);
        for (size_t start = 0; start < piece.size();) {
            bool matched = false;
            for (const auto& expression : expressions.gappy) {
                if (expression->Match(piece, start, piece.size(), RE2::UNANCHORED, &match, 1)) {
                    matched = true;
                    break;
                }
            }
            if (!matched)
                break;
            ++found;
            start = std::max<size_t>(static_cast<size_t>(match.data() + match.size() - piece.data()), start + 1);
        }
        found += expressions.numerical.Match(piece, 0, piece.size(), RE2::UNANCHORED, &match, 1);
    }
    benchmark::DoNotOptimize(found);
    return true;
}

void BM_SubjectTextChecksBesideRe2(benchmark::State& state)
{
    static const std::vector<std::string> texts = MessageTexts();
    static const Re2Expressions expressions;
    if (!expressions.Ok()) {
        state.SkipWithError("RE2 rejected an expression");
        return;
    }
    const char* const failure[2] = {"quarn round failed", "re2 round failed"};
    InterleaveRounds(state, "re2", kTexts, failure, [&](int side) {
        return side == 0 ? TimedRound([&] { return QuarnRound(texts); })
                         : TimedRound([&] { return Re2Round(expressions, texts); });
    });
}
BENCHMARK(BM_SubjectTextChecksBesideRe2)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5);

}  // namespace
