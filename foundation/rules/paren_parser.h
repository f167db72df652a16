// Parses a line of keywords, values, the operators AND, OR, XOR and NOT and
// round brackets into a CParsedExpr in evaluation order.
//
// The parser knows no words of its own: its owner fills the keyword table
// with the operators and the term keywords, each with the type of value
// that follows it. Three modes:
//   infix          "a OR b AND NOT (c OR d)", postfix output. AND, OR and
//                  XOR share one precedence and group from the left; NOT
//                  applies to the operand after it. A word that is no
//                  keyword is a value term: kind '*' when it holds '*' or
//                  '?', else '='. Between two operands that follow each
//                  other the default operator is inserted, except before a
//                  plain value.
//   flat prefix    "AND X a Y b", prefix output, no brackets.
//   nested prefix  "AND (X a) (Y b)", postfix output, read through a
//                  CExprTokenReader, groups nested at most kExprMaxDepth deep.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/rules/expr_token_reader.h"
#include "foundation/containers/extendible_list.h"
#include "foundation/rules/parsed_expr.h"

#include <cstdint>

enum : int {
    kParseInfix = 0,
    kParseFlatPrefix = 1,
    kParseNestedPrefix = 3,
    kParseCustom = 4,  // the ParseCustom hook
};

constexpr int kExprMaxDepth = 12;

struct CExprKeyword {
    char kind;       // kExprNot, kExprAnd, kExprOr, kExprXor, or a term kind
    char valueType;  // kExprValue...
    uint16_t id;     // copied into the term's node
    CStr name;

    CExprKeyword(char keywordKind, char type, uint16_t keywordId, const char* keywordName)
        : kind(keywordKind), valueType(type), id(keywordId), name(keywordName)
    {
    }
};

class CParenParser {
public:
    char separator = ' ';
    char valueSeparator = ' ';
    char quote = 0;
    int brackets = 0;
    char defaultOperator = kExprAnd;
    CExtendibleList<CExprKeyword> keywords;  // owning, looked up in order

    CParenParser() = default;
    virtual ~CParenParser();
    CParenParser(const CParenParser&) = delete;
    CParenParser& operator=(const CParenParser&) = delete;

    // Appends a keyword; its name is compared over its whole length without
    // regard to ASCII case, and the first entry that matches wins.
    void AddKeyword(char kind, char valueType, uint16_t id, const char* name);
    const CExprKeyword* FindKeyword(const char* token, int32_t tokenLength) const;

    // Appends the nodes of text to output (which is not emptied first) and
    // returns kExprOk or a negative kExpr... code; after a failure output
    // keeps the nodes appended so far. A null or empty text returns kExprOk
    // and leaves output alone. separator, valueSeparator and quote (0: none)
    // apply to the infix and flat prefix modes; the nested prefix mode
    // separates by blanks and has no quotes. Unknown modes return kExprOk,
    // mode 2 kExprNotImplemented.
    int Parse(const char* text, CParsedExpr& output, int mode, int withBrackets,
              char separatorChar, char valueSeparatorChar, char quoteChar);

protected:
    CStr text;             // copy of the text being parsed
    int depth = 0;         // open groups
    CExtendibleList<CExprNode> operators;  // owning operator stack

    // Mode kParseCustom; kExprNotImplemented here.
    virtual int ParseCustom(CParsedExpr& output);

private:
    int ParseInfix(CParsedExpr& output);
    int ParseFlatPrefix(CParsedExpr& output);
    int ParseNestedPrefix(CParsedExpr& output);
    int ParseGroup(CExprTokenReader& reader, CParsedExpr& output);

    // A separator of 0 separates nothing: the text's end is no separator.
    bool IsSeparator(char c) const { return c && c == separator; }
    // The end of the word at from: a separator or, with brackets, a ")"
    // outside quotes, or the end of the text.
    const char* WordEnd(const char* from) const;
    const char* SkipSeparators(const char* position) const;
    // The word at position, which moves past it and one separator after it.
    const char* TakeWord(const char*& position, int32_t* wordLength) const;
    // Reads the value word after a keyword (advancing position); false when
    // there is none.
    bool ReadValueWord(const char*& position, const char** word, int32_t* wordLength) const;
    // The term of a keyword in the infix and flat prefix modes, its value
    // read after position; null when memory ran out or the value type is
    // unknown.
    CExprNode* MakeInfixTerm(const CExprKeyword& keyword, const char*& position) const;

    void PushOperator(CExprNode* node, CParsedExpr& output);
    void MoveTop(CParsedExpr& output);
    void CloseGroup(CParsedExpr& output);
    void FlushGroup(int32_t base, CParsedExpr& output, bool final);
    void MoveNots(int32_t base, CParsedExpr& output);
    void ClearOperators();
};
