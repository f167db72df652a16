// A compiled list of rule terms, tested against a text all at once.
//
// Each entry of the list compiles into one term. An entry wrapped in a kind
// prefix and ")" selects its kind: "WORD(x)" / "word(x)" a whole word,
// "WILD(x)" / "wild(x)" a wildcard pattern over the whole text, "SUB(x)" /
// "sub(x)" a substring, "CMP(x)" / "cmp(x)" the whole text, "REG(x)" /
// "reg(x)" a regular expression, upper case exact and lower case without
// regard to case; "BOOL(...)" (any case) combines terms with AND, OR, NOT
// and brackets; "OFF(...)" is disabled. A plain entry is a wildcard
// (case-insensitive) when it holds '*' or '?', a case-insensitive word when
// it begins and ends with a blank, else a term of the default kind.
//
// Match reports the first term that matches and its position: simple terms
// are numbered 0 to S-1, regular expressions S to S+R-1, boolean terms
// S+R to S+R+B-1, and substrings S+R+B plus the substring set's match code
// (these are not dense). Substrings are tried first, in one pass over the
// text; then simple terms, regular expressions and boolean terms in order.
//
// Before the terms are tried one by one, the literal each of them needs
// (rule_literal.h) is looked for in one pass over the text, and a term whose
// literal is missing is passed over: the answer is the same, the work less.
//
// Patterns may come from downloaded lists and texts from mail: every test is
// bounded (wildcards in pattern x text time, regular expressions by their
// step budget). One caller at a time: Match keeps state.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/text/pattern_automaton.h"
#include "foundation/containers/extendible_list.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBoolTerm;
class CExprNode;
class CRegExp;
class CRuleExprParser;
class CSZList;
class CSubstringSet;

class CRuleExpr {
public:
    CStr matchText;          // the text of the last match; empty after a miss
    char defaultKind = '-';  // of the last Compile (rule_kind.h)

    CRuleExpr();
    ~CRuleExpr();
    CRuleExpr(const CRuleExpr&) = delete;
    CRuleExpr& operator=(const CRuleExpr&) = delete;

    // Deletes every term; the default kind and the match text stay.
    void Clear();

    // Adds the terms of every entry to those already present. 0 when every
    // entry compiled; kRuleBadInput when the list is null or empty, or when an entry
    // failed: the failed entry is skipped and its message appended to
    // errors, followed by ", ".
    int Compile(char kind, const CSZList* entries, CStr& errors);

    // 0 when a term matches: *position names it and matched (optional) gets
    // its text. 1 when none matches, kRuleBadInput for a null or empty text; both set
    // *position to -1 and empty matched.
    int Match(const char* text, int* position, CStr* matched);

    // 0 with out set to the text of the term at position (a substring term
    // as stored, lower case when case-insensitive); kRuleBadInput, out unchanged, when
    // position names no term.
    int GetTermText(int position, CStr& out) const;

    // Terms, counted densely.
    int32_t GetTermCount() const;

    // Appends to literals, for every term, a text that occurs (without
    // regard to ASCII case) in every text the term matches: a text that holds
    // none of them matches no term. False, when some term has no such text
    // (a boolean term, say): any text may match then.
    bool GetLiterals(std::vector<std::string>& literals) const;

    // A new list, "kind(text)" per term (regular expressions as "reg",
    // substrings under the default kind's name): simple terms, regular
    // expressions, boolean terms, substrings. Null when there is no term.
    CSZList* ListTerms() const;

    // Estimated bytes held, for memory reports.
    int32_t GetMemoryUse() const;

private:
    // Each created on first use, with the objects it holds owned.
    std::unique_ptr<CExtendibleList<CRegExp>> regexps_;
    std::unique_ptr<CExtendibleList<CBoolTerm>> bools_;
    std::unique_ptr<CExtendibleList<CExprNode>> simple_;
    std::unique_ptr<CSubstringSet> substrings_;
    // The literals of the simple terms, regular expressions and boolean
    // terms, in the order of their positions: termLiteral_[position] is the
    // literal's index in termFilter_, -1 for a term that has none.
    CPatternAutomaton termFilter_;
    std::vector<int32_t> termLiteral_;
    std::vector<uint8_t> literalFound_;  // of the last Match, by FindAll

    int32_t SimpleCount() const;
    int32_t RegexCount() const;
    int32_t BoolCount() const;
    // The literal of the term at a position below SimpleCount() +
    // RegexCount() + BoolCount().
    std::string TermLiteral(int32_t position) const;
    // Rebuilds termFilter_ and termLiteral_ from the terms.
    void BuildTermFilter();
    // Whether the term at position may match the text literalFound_ was
    // made from.
    bool MayMatch(int32_t position) const;

    // Each adds the term of one entry, or appends the reason it failed and
    // ", " to errors and returns false.
    bool CompileEntry(const char* entry, CRuleExprParser& parser, CStr& errors);
    bool AddTerm(char kind, const char* text, int32_t length, CRuleExprParser& parser,
                 CStr& errors);
    bool AddSimple(char kind, const char* text, int32_t length, CStr& errors);
    bool AddSubstring(const char* text, int32_t length, bool caseSensitive, CStr& errors);
    bool AddRegex(const char* text, int32_t length, bool caseSensitive, CStr& errors);
    bool AddBool(const char* text, int32_t length, CRuleExprParser& parser, CStr& errors);
};
