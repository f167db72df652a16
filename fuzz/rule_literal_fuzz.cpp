// libFuzzer harness for the literals of rule terms, which the rule lists
// use to pass over terms a text cannot match: a term and a text are read
// from the input, and whenever the term matches the text, its literal must
// occur in the text without regard to ASCII case (a term whose literal is
// missing is never tried, so a literal that is not needed loses a match).
#include "foundation/rules/rule_kind.h"
#include "foundation/rules/rule_literal.h"
#include "foundation/rules/rule_term.h"
#include "foundation/rules/regexp.h"
#include "foundation/text/binstr.h"
#include "fuzz/fuzz_check.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr char kKinds[] = {kRuleWord, kRuleWordNoCase, kRuleWild, kRuleWildNoCase, kRuleSub,
                           kRuleSubNoCase, kRuleCmp, kRuleCmpNoCase, kRuleReg, kRuleRegNoCase};

std::string Folded(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The first byte picks the kind; the term runs up to the first NUL byte,
// the text is the rest up to the next one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const char kind = kKinds[data[0] % sizeof(kKinds)];
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const size_t restSize = size - 1;
    const std::string term(rest, strnlen(rest, restSize));
    if (term.empty() || term.size() + 1 >= restSize)
        return 0;
    const char* textStart = rest + term.size() + 1;
    const std::string text(textStart, strnlen(textStart, restSize - term.size() - 1));
    const std::string literal = RuleTermLiteral(kind, term.data(), static_cast<int32_t>(term.size()));
    CRegExp regex;
    regex.caseSensitive = kind == kRuleReg;
    // Only a term that compiles runs in a rule list.
    if ((kind == kRuleReg || kind == kRuleRegNoCase) && !regex.Compile(term.c_str()))
        return 0;
    const bool regexKind = kind == kRuleReg || kind == kRuleRegNoCase;
    if (literal.empty() ||
        !MatchRuleTerm(kind, term.data(), static_cast<int32_t>(term.size()), CStr(text.c_str()),
                       regexKind ? &regex : nullptr))
        return 0;
    Check(Folded(text).find(Folded(literal)) != std::string::npos);
    return 0;
}
