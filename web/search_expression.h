// The criteria compiler of searches: a text of keys, operators, parentheses
// and free words compiled into tokens in postfix order, which a list then
// tests against each message summary. Derived compilers fill the key table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Argument kinds of a key.
enum SearchArgumentKind : char {
    kSearchNoArgument = '0',
    kSearchString = 'S',
    kSearchHeaderString = 'K',  // a header name, then a string
    kSearchNumber = 'V',
    kSearchDate = 'D',
};

// Results of compiling.
enum SearchCompileResult : int {
    kSearchOk = 0,
    kSearchOperandExpected = -6,  // blanks only, a trailing operator, a key without its argument, "()"
    kSearchUnbalanced = -7,       // a "(" never closed or a ")" never opened
    kSearchBadArgument = -8,      // a number or a date that cannot be read
};

// One entry of the key table; names are matched without regard to case
// over their whole length.
struct SearchKey {
    char code;
    char kind;  // SearchArgumentKind
    int32_t flags;
    const char* name;
};

// A compiled token: a criterion (code and kind of its key, or "=" and "*"
// for free words) or an operator ("&" AND, "|" OR, "!" NOT, "^" exclusive
// or; kind kSearchNoArgument) or, only on the operator stack, "(".
struct SearchToken {
    char code = 0;
    char kind = kSearchNoArgument;
    int32_t flags = 0;
    std::string header;  // the header name of kSearchHeaderString
    std::string text;    // the string argument, or the free word
    int64_t number = 0;  // kSearchNumber's value; kSearchDate's seconds since 1970

    bool IsOperator() const;
};

class CSearchExpression {
public:
    CSearchExpression();
    virtual ~CSearchExpression();

    std::string name;                    // the search's name
    std::vector<SearchKey> keys;         // OR and NOT first (registered here), then a derived table's keys
    char separator = ' ';                // between words
    char argumentSeparator = ' ';        // between a key and its argument
    char quote = 0;                      // encloses text that belongs to one word; 0: none
    bool parentheses = true;             // "(" and ")" group criteria
    char implicitOperator = '&';         // inserted between criteria that follow each other
    int32_t depth = 0;                   // open parentheses while compiling
    std::vector<SearchToken> operatorStack;
    std::vector<SearchToken> output;     // the compiled tokens, postfix

    // Compiles text in infix form into output (emptied first). Operators
    // apply left to right without precedence; NOT applies to the criterion
    // or group that follows it. An empty text compiles to nothing. Returns
    // a SearchCompileResult; on an error output keeps what was compiled.
    int CompileInfix(std::string_view text);

    // The key named word (without regard to case), or null.
    const SearchKey* FindKey(std::string_view word) const;

private:
    // Moves operators from the stack to output down to (not past) a "(".
    void FlushOperators();
    // Pushes the binary operator code after flushing.
    void PushBinary(char code);
    // After an operand: moves the NOTs waiting on top of the stack to output.
    void CloseNots();
};
