// The spam blocker's check lists: eight checks of five lists each, 500 rule
// expressions in all (phrases, whole words, wildcards and regular
// expressions), each check evaluated on a 64 KB message text, beside an
// RE2::Set per check built from the same expressions, which tells the
// lists that matched the same text (each check reads its own piece of a
// message, so each side passes over the text once per check).
#include "foundation/containers/sz_list.h"
#include "spam/spam_check.h"
#include "spam/spam_verdict.h"
#include "bench/interleaved_rounds.h"

#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kChecks = 8;
constexpr int kLists = 5;
constexpr int kExpressions = 500;
constexpr size_t kTextSize = 64 * 1024;

std::string SpamWord(std::mt19937& random)
{
    std::string word(4 + random() % 8, 'a');
    for (char& c : word)
        c = static_cast<char>('a' + random() % 26);
    return word;
}

// One expression in the check lists' form and in RE2's.
struct Expression {
    std::string rule;
    std::string re2;
};

// Mostly phrases, one in ten each a whole word, a wildcard and a regular
// expression.
std::vector<Expression> Expressions()
{
    std::mt19937 random(92);
    std::vector<Expression> expressions;
    for (int i = 0; i < kExpressions; ++i) {
        const std::string a = SpamWord(random);
        const std::string b = SpamWord(random);
        switch (i % 10) {
        case 0:
            expressions.push_back({" " + a + " ", "\\b" + a + "\\b"});
            break;
        case 1:
            expressions.push_back({"*" + a + "*" + b + "*", "(?s)" + a + ".*" + b});
            break;
        case 2:
            expressions.push_back({"REG(" + a + "+s [a-z]+ " + b + ")", a + "+s [a-z]+ " + b});
            break;
        default:
            expressions.push_back({a + " " + b, RE2::QuoteMeta(a + " " + b)});
            break;
        }
    }
    return expressions;
}

// Office prose, or three-letter words where no expression can match; the
// last expression's phrase near the end when found.
std::string Text(bool prose)
{
    std::string text;
    if (prose) {
        static const char kProse[] =
            "Hello everyone. The meeting tomorrow has been moved to ten o'clock, because the manager "
            "cannot come any earlier. We will talk about the budget for next year and the new offices.\r\n";
        while (text.size() < kTextSize)
            text += kProse;
    } else {
        std::mt19937 random(5);
        while (text.size() < kTextSize) {
            for (int i = 0; i < 3; ++i)
                text += static_cast<char>('a' + random() % 26);
            text += random() % 12 ? " " : ".\r\n";
        }
    }
    text.resize(kTextSize);
    return text;
}

// The check and list of the i-th expression.
int CheckOf(size_t i)
{
    return static_cast<int>(i % kChecks);
}

int ListOf(size_t i)
{
    return static_cast<int>((i / kChecks) % kLists);
}

struct CheckSet {
    std::unique_ptr<CSpamCheck> checks[kChecks];

    explicit CheckSet(const std::vector<Expression>& expressions)
    {
        std::unique_ptr<CSZList> lists[kChecks][kLists];
        for (auto& row : lists)
            for (auto& list : row)
                list = std::make_unique<CSZList>();
        for (size_t i = 0; i < expressions.size(); ++i)
            lists[CheckOf(i)][ListOf(i)]->AddCopy(expressions[i].rule.c_str());
        for (int c = 0; c < kChecks; ++c) {
            checks[c] = std::make_unique<CSpamCheck>();
            CStr errors;
            checks[c]->AddAllow('_', std::move(lists[c][0]), errors);
            checks[c]->AddWeight('_', std::move(lists[c][1]), errors);
            checks[c]->AddMark('_', std::move(lists[c][2]), errors);
            checks[c]->AddBlock('_', std::move(lists[c][3]), errors);
            checks[c]->AddDelete('_', std::move(lists[c][4]), errors);
        }
    }

    // Whether any check matched.
    bool Evaluate(const std::string& text)
    {
        bool any = false;
        for (auto& check : checks)
            any |= check->Evaluate(static_cast<int32_t>(text.size()), text.data(), nullptr, nullptr,
                                   nullptr) != kSpamCheckNoMatch;
        return any;
    }
};

// One RE2::Set per check; a match names the lists of the expressions that matched.
struct Re2Sets {
    std::unique_ptr<RE2::Set> sets[kChecks];
    std::vector<int> listOf[kChecks];  // by the set's index of an expression
    std::vector<int> matched;

    bool Build(const std::vector<Expression>& expressions)
    {
        RE2::Options options;
        options.set_case_sensitive(false);
        options.set_max_mem(64 << 20);
        for (auto& set : sets)
            set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
        for (size_t i = 0; i < expressions.size(); ++i) {
            if (sets[CheckOf(i)]->Add(expressions[i].re2, nullptr) < 0)
                return false;
            listOf[CheckOf(i)].push_back(ListOf(i));
        }
        for (auto& set : sets)
            if (!set->Compile())
                return false;
        return true;
    }

    // Whether any check matched; the lists that did are known as the check
    // lists know them.
    bool Evaluate(const std::string& text)
    {
        bool any = false;
        for (int c = 0; c < kChecks; ++c) {
            int lists = 0;
            if (sets[c]->Match(text, &matched))
                for (int index : matched)
                    lists |= 1 << listOf[c][static_cast<size_t>(index)];
            benchmark::DoNotOptimize(lists);
            any |= lists != 0;
        }
        return any;
    }
};

void BM_SpamCheckBesideRe2Set(benchmark::State& state)
{
    const std::vector<Expression> expressions = Expressions();
    CheckSet checks(expressions);
    Re2Sets sets;
    if (!sets.Build(expressions)) {
        state.SkipWithError("an RE2 set refused its expressions");
        return;
    }
    std::string text = Text(state.range(0) != 0);
    const bool found = state.range(1) != 0;
    if (found) {
        const std::string& last = expressions[kExpressions - 1].rule;
        text.replace(kTextSize - 200, last.size(), last);
    }
    const char* const failure[2] = {"wrong answer from the check lists", "wrong answer from RE2"};
    InterleaveRounds(state, "re2set", static_cast<double>(kChecks * kTextSize), failure, [&](int side) {
        return TimedRound([&] {
            return side == 0 ? checks.Evaluate(text) == found : sets.Evaluate(text) == found;
        });
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kChecks * kTextSize);
}
// Arguments: prose (1) or three-letter words (0); the last phrase present (1) or not.
BENCHMARK(BM_SpamCheckBesideRe2Set)->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
