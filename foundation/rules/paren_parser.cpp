/*
 * Turns a line of text into expression nodes by walking a copy of it word by word. The keyword
 * table must be filled first; Parse then stores the options, clears what an earlier run left and
 * hands over to one mode. Infix mode sends terms straight to the output and holds operators and
 * group markers on a stack until a later operator, a closing bracket or the end of the text
 * releases them. Flat prefix mode needs no stack, only a count of operands still owed.
 */
#include "foundation/rules/paren_parser.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr_take.h"

#include <cstring>

CParenParser::~CParenParser()
{
    ClearOperators();
    keywords.DeleteAll();
}

void CParenParser::AddKeyword(char kind, char valueType, uint16_t id, const char* name)
{
    keywords.SetAt(-1, new CExprKeyword(kind, valueType, id, name));
}

const CExprKeyword* CParenParser::FindKeyword(const char* token, int32_t tokenLength) const
{
    for (int32_t i = 0; i < keywords.count; ++i) {
        const CExprKeyword* keyword = keywords.items[i];
        if (keyword->name.length == tokenLength && tokenLength > 0 &&
            AsciiEqualNoCase(keyword->name.data, token, tokenLength))
            return keyword;
    }
    return nullptr;
}

int CParenParser::Parse(const char* source, CParsedExpr& output, int mode, int withBrackets,
                        char separatorChar, char valueSeparatorChar, char quoteChar)
{
    SetCopyOrNull(text, source && *source ? source : nullptr);
    if (!source || !*source)
        return kExprOk;
    depth = 0;
    brackets = withBrackets;
    separator = separatorChar;
    valueSeparator = valueSeparatorChar;
    quote = quoteChar;
    if (!text.data)
        return kExprUnknown;
    output.postfix = 1;
    // Error returns in infix mode can leave operators and group markers behind, which would
    // otherwise end up in this output.
    ClearOperators();
    switch (mode) {
    case kParseInfix:
        return ParseInfix(output);
    case kParseFlatPrefix:
        return ParseFlatPrefix(output);
    case kParseNestedPrefix:
        return ParseNestedPrefix(output);
    case kParseCustom:
        return ParseCustom(output);
    case 2:
        return kExprNotImplemented;
    default:
        return kExprOk;
    }
}

int CParenParser::ParseCustom(CParsedExpr&)
{
    return kExprNotImplemented;
}

const char* CParenParser::WordEnd(const char* from) const
{
    bool quoted = false;
    for (; *from; ++from) {
        // Quote characters stay in the word and only switch separators and ")" off, so an unclosed
        // quote runs to the end of the text.
        if (quote && *from == quote)
            quoted = !quoted;
        else if (!quoted && (IsSeparator(*from) || (brackets && *from == ')')))
            break;
    }
    return from;
}

const char* CParenParser::SkipSeparators(const char* position) const
{
    while (IsSeparator(*position))
        ++position;
    return position;
}

const char* CParenParser::TakeWord(const char*& position, int32_t* wordLength) const
{
    const char* word = position;
    const char* end = WordEnd(position);
    *wordLength = static_cast<int32_t>(end - position);
    // A ")" stays unread, so that the bracket loop of the caller sees it and closes the group.
    position = IsSeparator(*end) ? end + 1 : end;
    return word;
}

bool CParenParser::ReadValueWord(const char*& position, const char** word,
                                 int32_t* wordLength) const
{
    // With ' ' as separator and '=' as value separator, the "= 5" left of "X = 5" yields "5".
    // Testing *position first keeps a value separator of 0 from matching the text's end.
    while (IsSeparator(*position) || (*position && *position == valueSeparator))
        ++position;
    *word = TakeWord(position, wordLength);
    return *wordLength > 0;
}

CExprNode* CParenParser::MakeInfixTerm(const CExprKeyword& keyword,
                                       const char*& position) const
{
    const int words = TermValueWords(keyword.valueType);
    if (words < 0)
        return nullptr;
    CExprNode* node = new CExprNode(keyword.kind, keyword.id);
    const char* word = nullptr;
    int32_t wordLength = 0;
    for (int i = 0; i < words && ReadValueWord(position, &word, &wordLength); ++i) {
        if (!StoreTermValue(*node, keyword.valueType, word, wordLength, i == 1)) {
            delete node;
            return nullptr;
        }
    }
    return node;
}

void CParenParser::MoveTop(CParsedExpr& output)
{
    output.Append(operators.RemoveAt(operators.count - 1));
}

void CParenParser::PushOperator(CExprNode* node, CParsedExpr& output)
{
    // AND, OR and XOR first release everything down to the nearest group marker, which makes them
    // group from the left: "a OR NOT b AND c" becomes a b ! | c &. NOT releases nothing, because
    // its operand is still to come.
    if (node->kind != kExprNot) {
        while (operators.count > 0 && operators.items[operators.count - 1]->kind != kExprGroup)
            MoveTop(output);
    }
    operators.SetAt(-1, node);
}

void CParenParser::CloseGroup(CParsedExpr& output)
{
    while (operators.count > 0) {
        // Operators below the marker stay: in "NOT (a OR b)" the NOT waits there and comes out
        // after the group, as a b | !.
        if (operators.items[operators.count - 1]->kind == kExprGroup) {
            delete operators.RemoveAt(operators.count - 1);
            return;
        }
        MoveTop(output);
    }
}

void CParenParser::ClearOperators()
{
    operators.DeleteAll();
}

int CParenParser::ParseInfix(CParsedExpr& output)
{
    bool expectOperand = true;
    for (const char* position = SkipSeparators(text.data); *position;
         position = SkipSeparators(position)) {
        for (; brackets && (*position == '(' || *position == ')'); ++position) {
            if (*position == '(') {
                if (!expectOperand) {
                    PushOperator(new CExprNode(defaultOperator), output);
                    expectOperand = true;
                }
                operators.SetAt(-1, new CExprNode(kExprGroup));
                ++depth;
            } else {
                // A ")" with no group open cannot pair up with a later "(".
                if (depth == 0)
                    return kExprUnbalanced;
                CloseGroup(output);
                --depth;
            }
        }
        if (!*position || IsSeparator(*position))
            continue;
        int32_t wordLength = 0;
        const char* word = TakeWord(position, &wordLength);
        const CExprKeyword* keyword = FindKeyword(word, wordLength);
        if (keyword && IsExprOperator(keyword->kind)) {
            PushOperator(new CExprNode(keyword->kind, keyword->id), output);
            expectOperand = true;
        } else if (keyword) {
            if (TermValueWords(keyword->valueType) < 0)
                continue;  // a keyword no term can be made of
            // This must come before the term is appended: "X 1 OR Y 2 Z 3" needs the OR in the
            // output ahead of Z, giving X Y | Z &.
            if (!expectOperand)
                PushOperator(new CExprNode(defaultOperator), output);
            expectOperand = false;
            CExprNode* node = MakeInfixTerm(*keyword, position);
            if (!node)
                return kExprUnknown;
            output.Append(node);
        } else {
            const bool wild =
                std::memchr(word, '*', wordLength) || std::memchr(word, '?', wordLength);
            CExprNode* node = new CExprNode(wild ? '*' : '=');
            if (!node->SetText(word, wordLength)) {
                delete node;
                return kExprUnknown;
            }
            output.Append(node);
            expectOperand = false;
        }
    }
    // Markers still on the stack belong to groups that were never closed. They must not reach the
    // output; depth reports them below.
    while (operators.count > 0) {
        if (operators.items[operators.count - 1]->kind == kExprGroup)
            delete operators.RemoveAt(operators.count - 1);
        else
            MoveTop(output);
    }
    if (depth != 0)
        return kExprUnbalanced;
    // Still true when the text ended on an operator, as in "a AND", or held only separators.
    return expectOperand ? kExprMissingOperand : kExprOk;
}

int CParenParser::ParseFlatPrefix(CParsedExpr& output)
{
    output.postfix = 0;
    int result = kExprOk;
    // Operands still owed. A binary operator fills one owed place, if there is one, and opens two:
    // "AND X a OR Y b Z c" counts 2, 1, 2, 1, 0. NOT takes one and yields one, so it leaves the
    // count alone.
    int32_t needed = 0;
    for (const char* position = SkipSeparators(text.data); *position;
         position = SkipSeparators(position)) {
        for (; brackets && (*position == '(' || *position == ')'); ++position)
            result = kExprNotImplemented;
        if (!*position || IsSeparator(*position))
            continue;
        int32_t wordLength = 0;
        const char* word = TakeWord(position, &wordLength);
        const CExprKeyword* keyword = FindKeyword(word, wordLength);
        if (!keyword)
            continue;
        if (keyword->kind == kExprNot) {
            output.Append(new CExprNode(kExprNot, keyword->id));
        } else if (IsExprBinary(keyword->kind)) {
            if (needed > 0)
                --needed;
            output.Append(new CExprNode(keyword->kind, keyword->id));
            needed += 2;
        } else {
            // Built even when no operand is owed, since this call also moves position past the
            // value words.
            CExprNode* node = MakeInfixTerm(*keyword, position);
            if (needed == 0) {
                result = kExprUnexpectedTerm;
                delete node;
            } else if (node) {
                output.Append(node);
                --needed;
            }
        }
    }
    // Owed operands outrank a code set earlier in the loop. A term that could not be made leaves
    // its place owed.
    return needed != 0 ? kExprMissingOperand : result;
}
