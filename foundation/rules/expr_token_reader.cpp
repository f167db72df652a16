/*
 * Splits an expression into words and brackets and turns the words after a keyword into the values
 * of a node. NextToken moves position through text that must outlive the reader. MakeTerm asks
 * TermValueWords how many words to take, fetches them through ReadWord and hands each to
 * StoreTermValue.
 */
#include "foundation/rules/expr_token_reader.h"

#include "foundation/text/binstr.h"
#include "foundation/time/date_parse.h"
#include "foundation/text/quoting.h"
#include "foundation/foundation_result.h"

#include <cstring>

CExprTokenReader::CExprTokenReader(const char* text, char separatorChar, char quoteChar)
    : position(text),
      start(text),
      separator(separatorChar),
      quote(quoteChar),
      length(text ? static_cast<int32_t>(std::strlen(text)) : 0)
{
}

int CExprTokenReader::NextToken(int32_t* tokenLength, const char** tokenStart)
{
    if (!start)
        return kExprEnd;
    const char* end = start + length;
    while (position < end && *position == separator)
        ++position;
    if (position >= end)
        return kExprEnd;
    if (*position == '(') {
        ++position;
        *tokenStart = position;
        *tokenLength = static_cast<int32_t>(end - position);
        return kExprOpenBracket;
    }
    if (*position == ')') {
        *tokenStart = position++;
        *tokenLength = 1;
        return kExprCloseBracket;
    }
    const char* stop = position;
    bool quoted = false;
    // A separator inside quotes does not end the word, and an unclosed quote runs to the end of
    // the text.
    for (; stop < end; ++stop) {
        if (quote && *stop == quote)
            quoted = !quoted;
        else if (!quoted && *stop == separator)
            break;
    }
    // Closing brackets at the end are given back: "abc))" yields abc, then two bracket tokens.
    // Brackets elsewhere in a word stay part of it.
    const char* wordEnd = stop;
    while (wordEnd > position + 1 && wordEnd[-1] == ')')
        --wordEnd;
    *tokenStart = position;
    *tokenLength = static_cast<int32_t>(wordEnd - position);
    position = wordEnd;
    if (position < end && *position == separator)
        ++position;
    return kExprOk;
}

bool CExprTokenReader::ReadWord(int32_t* wordLength, const char** word)
{
    const char* before = position;
    if (NextToken(wordLength, word) == kExprOk)
        return true;
    // Rewinding leaves the bracket for whoever reads the next token.
    position = before;
    return false;
}

CExprNode* CExprTokenReader::MakeTerm(char kind, char valueType, uint16_t id)
{
    const int words = TermValueWords(valueType);
    if (words < 0 || valueType == kExprValueRaw)
        return nullptr;
    CExprNode* node = new CExprNode(kind, id);
    int32_t wordLength = 0;
    const char* word = nullptr;
    // Running out of words is not an error: the node is returned with the remaining values unset.
    // Only a failed store discards it.
    for (int i = 0; i < words && ReadWord(&wordLength, &word); ++i) {
        if (!StoreTermValue(*node, valueType, word, wordLength, i == 1)) {
            delete node;
            return nullptr;
        }
    }
    return node;
}

int TermValueWords(char valueType)
{
    switch (valueType) {
    case kExprValueNone:
        return 0;
    case kExprValueRaw:
    case kExprValueString:
    case kExprValueNumber:
    case kExprValueDate:
        return 1;
    case kExprValueKeyString:
        return 2;
    default:
        return kFoundationNotFound;
    }
}

bool StoreTermValue(CExprNode& node, char valueType, const char* word, int32_t wordLength,
                    bool second)
{
    if (valueType == kExprValueRaw)
        return node.SetText(word, wordLength);
    if (valueType == kExprValueNumber || valueType == kExprValueDate) {
        // The word is a stretch of a longer text without its own terminator, so it is copied
        // before being unquoted and parsed.
        CStr value(wordLength, word);
        if (!value.data)
            return false;
        Unquote(value);
        node.number = valueType == kExprValueDate
                          ? static_cast<int32_t>(ParseDateString(value.data))
                          : ParseLongGrouped(value.data);
        return true;
    }
    if (!(second ? node.SetText2(word, wordLength) : node.SetText(word, wordLength)))
        return false;
    CStr& stored = second ? node.text2 : node.text;
    // Unquoting works in place and can shorten the text, so the stored length has to follow. The
    // node's own length mirrors the first text only.
    stored.length = Unquote(stored.length, stored.data);
    if (!second)
        node.length = stored.length;
    return true;
}
