/*
 * Turns rule entries into typed terms and tests a text against them. Compile sends the entries
 * through CompileEntry to the Add methods, which store simple terms, regular expressions, boolean
 * terms and substrings apart, then prepares the substring set and rebuilds the literal filter.
 * Match depends on that preparation: it tries the substrings, fills literalFound_ in one pass and
 * walks the other three lists. A position is an offset across the lists in one fixed order, which
 * TermLiteral, BuildTermFilter, Match and GetTermText must share.
 */
#include "foundation/rules/rule_expr.h"

#include "foundation/rules/bool_term.h"
#include "foundation/rules/parsed_expr.h"
#include "foundation/rules/regexp.h"
#include "foundation/rules/rule_literal.h"
#include "foundation/rules/rule_expr_parser.h"
#include "foundation/rules/rule_kind.h"
#include "foundation/rules/rule_term.h"
#include "foundation/text/substring_set.h"
#include "foundation/containers/sz_list.h"
#include "foundation/foundation_result.h"

#include <cstring>

namespace {

const char* BoolErrorReason(int result)
{
    switch (result) {
    case kExprBadField:
        return "bad field";
    case kExprBadCondition:
        return "bad condition";
    case kExprEnd:
        return "end";
    case kExprCloseBracket:
        return "close brace";
    case kExprOpenBracket:
        return "open brace";
    case kExprTooDeep:
        return "recursion overflow";
    case kExprUnbalanced:
        return "mismmatched brace";
    case kExprMissingOperand:
        return "missing operand";
    case kExprUnexpectedTerm:
        return "missing operator";
    case kExprBadFormat:
        return "bad format";
    case kExprNotImplemented:
        return "not implemented";
    case kExprUnknown:
        return "unknown";
    default:
        return "unspecified";
    }
}

// Returns false so that an Add method can report and give up in one statement. Two empty entries
// leave "Missing data, Missing data, " in errors.
bool Fail(CStr& errors, const char* message)
{
    errors.AppendSz(message);
    errors.AppendSz(", ");
    return false;
}

// Frees the objects before the list that points to them and leaves the pointer null, so a second
// call does nothing.
template <class T>
void DeleteList(std::unique_ptr<CExtendibleList<T>>& list)
{
    if (list)
        list->DeleteAll();
    list.reset();
}

// A zero-terminated copy of count bytes.
CStr Piece(const char* text, int32_t count)
{
    return CStr(count, text);
}

}  // namespace

CRuleExpr::CRuleExpr() = default;

CRuleExpr::~CRuleExpr()
{
    Clear();
}

// The filter and termLiteral_ are indexed by term position, so they must go together with the
// terms they describe.
void CRuleExpr::Clear()
{
    DeleteList(regexps_);
    DeleteList(bools_);
    DeleteList(simple_);
    substrings_.reset();
    termFilter_ = CPatternAutomaton();
    termLiteral_.clear();
}

int32_t CRuleExpr::SimpleCount() const
{
    return simple_ ? simple_->count : 0;
}

int32_t CRuleExpr::RegexCount() const
{
    return regexps_ ? regexps_->count : 0;
}

int32_t CRuleExpr::BoolCount() const
{
    return bools_ ? bools_->count : 0;
}

// defaultKind changes even when the list is rejected, while the terms and the filter then stay as
// they were. Null items are passed over without an error, but an empty string reaches an Add
// method and fails with "Missing data".
int CRuleExpr::Compile(char kind, const CSZList* entries, CStr& errors)
{
    defaultKind = kind;
    if (!entries || entries->count == 0)
        return kRuleBadInput;
    CRuleExprParser parser;
    int result = 0;
    for (int32_t i = 0; i < entries->count; ++i) {
        if (entries->items[i] && !CompileEntry(entries->items[i], parser, errors))
            result = -2;
    }
    // Done after failed entries too, since the terms that did compile are still to be matched. The
    // filter has to cover terms of earlier calls again: a new simple term shifts the position of
    // every regular expression and boolean term.
    if (substrings_)
        substrings_->Prepare();
    BuildTermFilter();
    return result;
}

std::string CRuleExpr::TermLiteral(int32_t position) const
{
    const int32_t simpleCount = SimpleCount();
    const int32_t regexCount = RegexCount();
    if (position < simpleCount) {
        const CExprNode* term = simple_->items[position];
        return RuleTermLiteral(term->kind, term->text.data, term->length);
    }
    if (position < simpleCount + regexCount) {
        // kRuleReg stands for both cases here, since RuleTermLiteral reads the pattern alike for
        // kRuleReg and kRuleRegNoCase.
        const CRegExp* regex = regexps_->items[position - simpleCount];
        return RuleTermLiteral(kRuleReg, regex->pattern.data, regex->pattern.length);
    }
    return {};
}

void CRuleExpr::BuildTermFilter()
{
    termFilter_ = CPatternAutomaton();
    const int32_t terms = SimpleCount() + RegexCount() + BoolCount();
    termLiteral_.assign(static_cast<size_t>(terms), -1);
    for (int32_t position = 0; position < terms; ++position) {
        const std::string literal = TermLiteral(position);
        if (literal.empty())
            continue;
        // Count() before Add is the index the new literal gets. The terms word(abc), wild(*?*) and
        // reg(xyz) give termLiteral_ the values 0, -1 and 1.
        termLiteral_[position] = termFilter_.Count();
        termFilter_.Add(literal);
    }
    termFilter_.Build();
}

// A term without a literal must be tried in any case. An index of 0 or more exists only when the
// filter holds a literal, and then Match has run FindAll on the current text before asking.
bool CRuleExpr::MayMatch(int32_t position) const
{
    const int32_t literal = termLiteral_[position];
    return literal < 0 || literalFound_[literal];
}

bool CRuleExpr::GetLiterals(std::vector<std::string>& literals) const
{
    const int32_t terms = SimpleCount() + RegexCount() + BoolCount();
    for (int32_t position = 0; position < terms; ++position) {
        std::string literal = TermLiteral(position);
        // Literals collected before this term stay in the vector, so after false a caller has to
        // disregard them.
        if (literal.empty())
            return false;
        literals.push_back(std::move(literal));
    }
    for (int32_t i = 0; substrings_ && i < substrings_->count; ++i)
        literals.emplace_back(substrings_->GetByIndex(i));
    return true;
}

// The order of the tests decides the kind: a prefix with its final ")" wins over wildcards,
// wildcards over surrounding blanks, and blanks over the default kind. A prefix without the final
// ")" counts as plain text.
bool CRuleExpr::CompileEntry(const char* entry, CRuleExprParser& parser, CStr& errors)
{
    const int32_t length = static_cast<int32_t>(std::strlen(entry));
    if (length > 0 && entry[length - 1] == ')') {
        // A disabled entry succeeds without adding a term, so it takes up no position.
        if (std::strncmp(entry, "OFF(", 4) == 0)
            return true;
        // For "WORD(abc)" the length is 9 and the prefix 5, so the term is the 9 - 1 - 5 = 3 bytes
        // from offset 5.
        int32_t prefixLength = 0;
        // The text runs from the prefix to the final ")"; "REG()" has none.
        if (const char kind = RulePrefixKind(entry, &prefixLength))
            return AddTerm(kind, entry + prefixLength, length - 1 - prefixLength, parser, errors);
    }
    if (std::strpbrk(entry, "*?"))
        return AddSimple(kRuleWildNoCase, entry, length, errors);
    if (length > 0 && entry[0] == ' ' && entry[length - 1] == ' ') {
        CStr word(length, entry);
        word.Trim();
        return AddSimple(kRuleWordNoCase, word.data, word.length, errors);
    }
    // Other default kinds, regular expressions and BOOL too, make simple terms.
    if (defaultKind == kRuleSub || defaultKind == kRuleSubNoCase)
        return AddSubstring(entry, length, defaultKind == kRuleSub, errors);
    return AddSimple(defaultKind, entry, length, errors);
}

// Reached only by entries with a prefix. That is why "REG(x)" is compiled ahead into regexps_,
// while a plain entry under a regular-expression default kind stays a simple term.
bool CRuleExpr::AddTerm(char kind, const char* text, int32_t length, CRuleExprParser& parser,
                        CStr& errors)
{
    switch (kind) {
    case kRuleSub:
    case kRuleSubNoCase:
        return AddSubstring(text, length, kind == kRuleSub, errors);
    case kRuleReg:
    case kRuleRegNoCase:
        return AddRegex(text, length, kind == kRuleReg, errors);
    case kRuleBool:
        return AddBool(text, length, parser, errors);
    default:
        return AddSimple(kind, text, length, errors);
    }
}

bool CRuleExpr::AddSimple(char kind, const char* text, int32_t length, CStr& errors)
{
    if (length <= 0)
        return Fail(errors, "Missing data");
    // Until SetAt hands the node to simple_, each failure path has to delete it; afterwards Clear
    // does.
    auto* term = new CExprNode(kind);
    if (!term->SetText(text, length)) {
        delete term;
        return Fail(errors, "Out of memory");
    }
    if (!simple_)
        simple_ = std::make_unique<CExtendibleList<CExprNode>>();
    simple_->SetAt(-1, term);
    return true;
}

bool CRuleExpr::AddSubstring(const char* text, int32_t length, bool caseSensitive, CStr& errors)
{
    if (length <= 0)
        return Fail(errors, "Missing data");
    if (!substrings_)
        substrings_ = std::make_unique<CSubstringSet>();
    // A match code numbers at most 65536 strings per first byte.
    if (!substrings_->Add(Piece(text, length).data, caseSensitive))
        return Fail(errors, "Too many substrings");
    return true;
}

bool CRuleExpr::AddRegex(const char* text, int32_t length, bool caseSensitive, CStr& errors)
{
    if (length <= 0)
        return Fail(errors, "REGEXP() expression missing");
    // A leading ".*" changes nothing where a match is searched for anywhere.
    if (length >= 2 && text[0] == '.' && text[1] == '*') {
        // Only one leading ".*" is cut: "REG(.*foo)" compiles "foo", and an error message would
        // name "foo" as well. "REG(.*)" goes on as an empty pattern, since the check for missing
        // text came before the cut.
        text += 2;
        length -= 2;
    }
    CStr pattern = Piece(text, length);
    auto* regex = new CRegExp();
    regex->caseSensitive = caseSensitive;
    if (!regex->Compile(pattern.data ? pattern.data : "")) {
        delete regex;
        CStr message;
        message.Format("REGEXP(%s) is an invalid expression", pattern.data ? pattern.data : "");
        return Fail(errors, message.data);
    }
    if (!regexps_)
        regexps_ = std::make_unique<CExtendibleList<CRegExp>>();
    regexps_->SetAt(-1, regex);
    return true;
}

bool CRuleExpr::AddBool(const char* text, int32_t length, CRuleExprParser& parser, CStr& errors)
{
    if (length <= 0)
        return Fail(errors, "BOOL() missing braces");
    CStr expression = Piece(text, length);
    auto* term = new CBoolTerm();
    const int result = term->Parse(parser, expression.data);
    if (result != kExprOk) {
        delete term;
        CStr message;
        message.Format("BOOL(%s) Error %s", expression.data, BoolErrorReason(result));
        return Fail(errors, message.data);
    }
    if (!bools_)
        bools_ = std::make_unique<CExtendibleList<CBoolTerm>>();
    bools_->SetAt(-1, term);
    return true;
}

// termText doubles as the flag for a hit: each stage runs only while it is null, so the first
// matching term wins. A null or empty text leaves matchText as it was.
int CRuleExpr::Match(const char* text, int* position, CStr* matched)
{
    const int32_t simpleCount = SimpleCount();
    const int32_t regexCount = RegexCount();
    const int32_t boolCount = BoolCount();
    int found = -1;
    const char* termText = nullptr;
    if (text && *text) {
        matchText.Set(static_cast<int32_t>(std::strlen(text)), text);
        uint32_t code = 0;
        if (substrings_ && (termText = substrings_->Find(matchText.data, nullptr, &code))) {
            // Unsigned arithmetic lets a large code wrap instead of overflowing a signed sum. With
            // 2 simple terms, 1 regular expression and 1 boolean term, code 7 becomes position 11,
            // and GetTermText subtracts the same 4 to get 7 back.
            found = static_cast<int>(static_cast<uint32_t>(simpleCount + regexCount + boolCount) +
                                     code);
        }
        // Not needed once a substring has matched. With no literal in the filter MayMatch does not
        // read literalFound_, so results left from an earlier text have no effect.
        if (!termText && termFilter_.Count() > 0)
            termFilter_.FindAll(matchText.data, matchText.length, literalFound_);
        for (int32_t i = 0; !termText && i < simpleCount; ++i) {
            if (!MayMatch(i))
                continue;
            const CExprNode* term = simple_->items[i];
            // A simple term has no compiled expression to pass, so one of a regular-expression
            // kind is searched by its pattern text.
            if (MatchRuleTerm(term->kind, term->text.data, term->length, matchText, nullptr)) {
                found = i;
                termText = term->text.data;
            }
        }
        for (int32_t i = 0; !termText && i < regexCount; ++i) {
            if (!MayMatch(simpleCount + i))
                continue;
            CRegExp* regex = regexps_->items[i];
            if (regex->Exec(matchText.data, 0, matchText.length) >= 0) {
                found = simpleCount + i;
                // A null termText would turn this hit into a miss, so a pattern without data
                // counts as "".
                termText = regex->pattern.data ? regex->pattern.data : "";
            }
        }
        // Boolean terms are tried without MayMatch, as TermLiteral gives them no literal to filter
        // by.
        for (int32_t i = 0; !termText && i < boolCount; ++i) {
            CBoolTerm* term = bools_->items[i];
            if (term->Matches(matchText)) {
                found = simpleCount + regexCount + i;
                termText = term->text.data;
            }
        }
        if (!termText)
            matchText.Set(0, "");
    }
    if (position)
        *position = termText ? found : -1;
    if (matched) {
        if (termText)
            matched->Set(static_cast<int32_t>(std::strlen(termText)), termText);
        else
            matched->Set(0, "");
    }
    if (!text || !*text)
        return kRuleBadInput;
    return termText ? 0 : 1;
}

int CRuleExpr::GetTermText(int position, CStr& out) const
{
    // Only -1, the answer for no match, is refused outright. Other negative values fall through to
    // the substring branch, where a wrapped position is turned back into its code.
    if (position == -1)
        return kRuleBadInput;
    const int32_t simpleCount = SimpleCount();
    const int32_t regexCount = RegexCount();
    const int32_t boolCount = BoolCount();
    const char* text = nullptr;
    if (position >= 0 && position < simpleCount)
        text = simple_->items[position]->text.data;
    else if (position >= simpleCount && position < simpleCount + regexCount)
        text = regexps_->items[position - simpleCount]->pattern.data;
    else if (position >= simpleCount + regexCount && position < simpleCount + regexCount + boolCount)
        text = bools_->items[position - simpleCount - regexCount]->text.data;
    else if (substrings_)
        text = substrings_->GetAt(static_cast<uint32_t>(position) -
                                  static_cast<uint32_t>(simpleCount + regexCount + boolCount));
    if (!text)
        return kRuleBadInput;
    out.Set(static_cast<int32_t>(std::strlen(text)), text);
    return 0;
}

int32_t CRuleExpr::GetTermCount() const
{
    return SimpleCount() + RegexCount() + BoolCount() + (substrings_ ? substrings_->count : 0);
}

CSZList* CRuleExpr::ListTerms() const
{
    if (GetTermCount() == 0)
        return nullptr;
    auto* list = new CSZList(GetTermCount());
    auto add = [list](const char* name, const char* text) {
        CStr item;
        item.Format("%s(%s)", name, text ? text : "");
        list->AddCopy(item.data);
    };
    for (int32_t i = 0; i < SimpleCount(); ++i)
        add(RuleKindName(simple_->items[i]->kind), simple_->items[i]->text.data);
    for (int32_t i = 0; i < RegexCount(); ++i)
        add(RuleKindName(kRuleRegNoCase), regexps_->items[i]->pattern.data);
    for (int32_t i = 0; i < BoolCount(); ++i)
        add(RuleKindName(kRuleBool), bools_->items[i]->text.data);
    // GetByIndex counts the substrings densely, whereas GetAt in GetTermText takes a match code;
    // the two numberings must not be mixed.
    for (int32_t i = 0; substrings_ && i < substrings_->count; ++i)
        add(RuleKindName(defaultKind), substrings_->GetByIndex(i));
    return list;
}

// One simple term of 5 bytes without text2 gives 40 + 28 + 5 = 73, plus the capacity of matchText.
// The literal filter and its vectors are not counted.
int32_t CRuleExpr::GetMemoryUse() const
{
    int32_t bytes = 40;
    for (int32_t i = 0; i < SimpleCount(); ++i) {
        const CExprNode* term = simple_->items[i];
        bytes += 28 + term->length + (term->text2.data ? static_cast<int32_t>(std::strlen(term->text2.data)) : 0);
    }
    for (int32_t i = 0; i < RegexCount(); ++i)
        bytes += regexps_->items[i]->pattern.capacity;
    for (int32_t i = 0; i < BoolCount(); ++i)
        bytes += 76 + bools_->items[i]->text.length;
    if (substrings_)
        bytes += substrings_->MemoryUsed();
    return bytes + matchText.capacity;
}
