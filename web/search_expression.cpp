// The criteria compiler of searches.
#include "web/search_expression.h"

#include "foundation/text/ascii_case.h"
#include "foundation/time/date_parse.h"

#include <charconv>

namespace {

bool IsOperatorCode(char code)
{
    return code == '&' || code == '|' || code == '!' || code == '^';
}

// The word with its quote characters removed.
std::string Unquoted(std::string_view word, char quote)
{
    std::string text;
    for (char c : word)
        if (quote == 0 || c != quote)
            text += c;
    return text;
}

}  // namespace

bool SearchToken::IsOperator() const
{
    // The kind alone does not decide: an open parenthesis has the same kind, and so has a key that
    // takes no argument but stands for a criterion.
    return kind == kSearchNoArgument && IsOperatorCode(code);
}

CSearchExpression::CSearchExpression()
{
    // FindKey takes the first match, so these two names win over later entries of the same name.
    keys.push_back({'|', kSearchNoArgument, 0, "OR"});
    keys.push_back({'!', kSearchNoArgument, 0, "NOT"});
}

CSearchExpression::~CSearchExpression() = default;

const SearchKey* CSearchExpression::FindKey(std::string_view word) const
{
    for (const SearchKey& key : keys)
        if (AsciiEqualNoCase(word, key.name))
            return &key;
    return nullptr;
}

void CSearchExpression::FlushOperators()
{
    // An open parenthesis stays as a barrier: operators before the group must wait until the group
    // is closed.
    while (!operatorStack.empty() && operatorStack.back().code != '(') {
        output.push_back(std::move(operatorStack.back()));
        operatorStack.pop_back();
    }
}

void CSearchExpression::PushBinary(char code)
{
    // Flushing the waiting operators first is what gives them equal rank: "a OR b c" becomes a b |
    // c &, that is (a OR b) AND c with the default implicit operator.
    FlushOperators();
    SearchToken token;
    token.code = code;
    operatorStack.push_back(std::move(token));
}

void CSearchExpression::CloseNots()
{
    // A loop, since NOTs can pile up: "NOT NOT a" becomes a ! !.
    while (!operatorStack.empty() && operatorStack.back().code == '!') {
        output.push_back(std::move(operatorStack.back()));
        operatorStack.pop_back();
    }
}

int CSearchExpression::CompileInfix(std::string_view text)
{
    output.clear();
    operatorStack.clear();
    depth = 0;
    // Only a text of length zero is accepted here; one of blanks runs on and ends as
    // kSearchOperandExpected.
    if (text.empty())
        return kSearchOk;
    // Errors are only noted, so compiling goes on to the end of the text and the result is chosen
    // there.
    bool unbalanced = false;
    bool missing = false;
    bool unreadable = false;
    bool operandRead = false;  // an operand was just read; else one is expected
    size_t at = 0;
    // The next word: separators skipped, then up to a separator or a ")"
    // outside quotes (a ")" alone is a word of its own).
    auto nextWord = [&](char between) -> std::string_view {
        while (at < text.size() && (text[at] == separator || text[at] == between))
            ++at;
        const size_t start = at;
        // The parenthesis is consumed as a word, so an empty word can only mean the end of the
        // text.
        if (at < text.size() && parentheses && text[at] == ')')
            return text.substr(at++, 1);
        bool quoted = false;
        while (at < text.size()) {
            const char c = text[at];
            // A quote may open in mid-word and hides separators and ")" until the next one; left
            // open, it runs to the end of the text.
            if (quote != 0 && c == quote)
                quoted = !quoted;
            else if (!quoted && (c == separator || (parentheses && c == ')')))
                break;
            ++at;
        }
        return text.substr(start, at - start);
    };
    for (;;) {
        std::string_view word = nextWord(separator);
        if (word.empty())
            break;
        // Strips each leading "(" of the word: in "a ((b" the first one gets the implicit operator
        // and the second none, because operandRead is false by then.
        while (parentheses && !word.empty() && word.front() == '(') {
            if (operandRead)
                PushBinary(implicitOperator);
            SearchToken open;
            open.code = '(';
            operatorStack.push_back(std::move(open));
            ++depth;
            operandRead = false;
            word.remove_prefix(1);
        }
        if (word.empty())
            continue;
        if (parentheses && word == ")") {
            if (depth == 0) {
                unbalanced = true;
                continue;
            }
            if (!operandRead)
                missing = true;
            // depth counts the "(" on the stack, so above 0 the flush stops on one and the pop
            // removes it.
            FlushOperators();
            operatorStack.pop_back();  // the "("
            --depth;
            // A closed group counts as one operand, so a NOT before it now applies: "NOT (a OR b)"
            // becomes a b | !.
            CloseNots();
            operandRead = true;
            continue;
        }
        const SearchKey* key = FindKey(word);
        if (key && key->kind == kSearchNoArgument && IsOperatorCode(key->code)) {
            if (key->code == '!') {
                // A prefix: it waits for its operand without closing what stands before.
                if (operandRead)
                    PushBinary(implicitOperator);
                SearchToken token;
                token.code = '!';
                operatorStack.push_back(std::move(token));
            } else {
                if (!operandRead)
                    missing = true;
                PushBinary(key->code);
            }
            operandRead = false;
            continue;
        }
        if (operandRead)
            PushBinary(implicitOperator);
        SearchToken token;
        if (!key) {
            token.text = Unquoted(word, quote);
            // Tested after the quotes are gone, so a wildcard inside quotes counts too: inv* gets
            // '*' and invoice gets '='.
            token.code = token.text.find_first_of("*?") != std::string::npos ? '*' : '=';
            token.kind = kSearchString;
        } else {
            token.code = key->code;
            token.kind = key->kind;
            token.flags = key->flags;
            if (key->kind == kSearchHeaderString) {
                const std::string_view header = nextWord(argumentSeparator);
                if (header.empty())
                    missing = true;
                token.header = Unquoted(header, quote);
            }
            if (key->kind != kSearchNoArgument) {
                const std::string_view argument = nextWord(argumentSeparator);
                if (argument.empty())
                    missing = true;
                token.text = Unquoted(argument, quote);
                if (key->kind == kSearchNumber) {
                    const char* first = token.text.data();
                    const char* last = first + token.text.size();
                    const auto [end, error] = std::from_chars(first, last, token.number);
                    // The whole argument must be a number of 0 or more: "12k" and "-5" are
                    // unreadable. An absent argument is left to missing, which ranks higher.
                    if (!argument.empty() && (error != std::errc() || end != last || token.number < 0))
                        unreadable = true;
                } else if (key->kind == kSearchDate) {
                    token.number = ParseDateString(token.text.c_str());
                    if (!argument.empty() && token.number == 0)
                        unreadable = true;
                }
            }
        }
        output.push_back(std::move(token));
        CloseNots();
        operandRead = true;
    }
    if (!operandRead)
        missing = true;
    unbalanced = unbalanced || depth != 0;
    // The operators still waiting come out latest first; a "(" that was not closed is dropped, so
    // output holds none.
    while (!operatorStack.empty()) {
        if (operatorStack.back().code != '(')
            output.push_back(std::move(operatorStack.back()));
        operatorStack.pop_back();
    }
    return unbalanced ? kSearchUnbalanced : missing ? kSearchOperandExpected : unreadable ? kSearchBadArgument : kSearchOk;
}
