// Reads the tokens of an expression text it does not own: words separated by
// a separator character, quoted stretches kept whole, and round brackets as
// tokens of their own.
#pragma once

#include "foundation/rules/parsed_expr.h"

#include <cstdint>

// Value types of keywords: what follows a keyword in the text.
enum : char {
    kExprValueRaw = 0,       // one word taken as it stands
    kExprValueNone = '0',    // nothing
    kExprValueString = 'S',  // one word, unquoted
    kExprValueKeyString = 'K',  // two words, unquoted: a key and a string
    kExprValueNumber = 'V',  // a decimal number
    kExprValueDate = 'D',    // a date, read as ParseDateString reads it
};

class CExprTokenReader {
public:
    const char* position;
    const char* start;
    char separator;
    char quote;  // 0: none
    int32_t length;

    CExprTokenReader(const char* text, char separatorChar = ' ', char quoteChar = '"');
    virtual ~CExprTokenReader() = default;
    CExprTokenReader(const CExprTokenReader&) = delete;
    CExprTokenReader& operator=(const CExprTokenReader&) = delete;

    // kExprOk with *tokenStart and *tokenLength set to the next word (quotes
    // included; closing brackets at its end left for the next call);
    // kExprOpenBracket for "(" (the out values then describe the rest of the
    // text); kExprCloseBracket for ")"; kExprEnd at the end of the text.
    virtual int NextToken(int32_t* tokenLength, const char** tokenStart);

    // The term of a keyword just read, its value read from the words that
    // follow it: none for kExprValueNone, one word for a string, number or
    // date, two for a key and a string (quotes and backslash escapes
    // removed). A bracket or the end of the text where a value belongs is
    // left unread and the value stays empty. Null for a value type this
    // reader does not know, or when memory ran out.
    virtual CExprNode* MakeTerm(char kind, char valueType, uint16_t id);

private:
    // The next token when it is a word; a bracket or the end stays unread.
    bool ReadWord(int32_t* wordLength, const char** word);
};

// How many words follow a keyword of valueType: 0, 1 or 2; -1 for a type
// that is not one of kExprValue....
int TermValueWords(char valueType);

// Stores one value word in node by valueType: a raw word as text, as it
// stands; the word of a string, or the first of a key and a string, as text
// and the second as second text, quotes and backslash escapes removed
// (::Unquote); the word of a number (ParseLongGrouped: commas ignored) or a
// date (ParseDateString) as number, 0 when unreadable. False when memory ran
// out.
bool StoreTermValue(CExprNode& node, char valueType, const char* word, int32_t wordLength,
                    bool second);
