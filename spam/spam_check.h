// One named test of the spam blocker: a piece of a message (its URLs,
// content, subject, sender, attachment names, mailer or headers) matched
// against five rule-expression lists, one per action.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/text/pattern_automaton.h"

#include <cstdint>
#include <memory>
#include <vector>

class CConfig;
class CLog;
class CRuleExpr;
class CSZList;
class CXMLElement;

class CSpamCheck {
public:
    // Empty name, no lists.
    CSpamCheck();
    CSpamCheck(const CSpamCheck&) = delete;
    CSpamCheck& operator=(const CSpamCheck&) = delete;
    virtual ~CSpamCheck();

    // Sets the name, then reads each key (null: none) of section as a list
    // and compiles it with the default kind into that action's slot,
    // replacing the slot's list; a key without a value leaves its slot as it
    // was. A compile error is logged as a warning ("Error setting up <name>
    // check: <errors>") and the list keeps the expressions that compiled.
    // True when at least one key gave a list that compiled without error.
    bool Configure(const char* name, char kind, const CConfig& config, CXMLElement* root,
                   const char* section, const char* allowKey, const char* weightKey,
                   const char* markKey, const char* blockKey, const char* deleteKey, CLog* log);

    // Each replaces its slot's list by one compiled from entries with the
    // default kind; errors receives the compiler's messages. True when every
    // entry compiled (a null or empty list compiles to nothing: false).
    bool AddAllow(char kind, std::unique_ptr<CSZList> entries, CStr& errors);
    bool AddWeight(char kind, std::unique_ptr<CSZList> entries, CStr& errors);
    bool AddMark(char kind, std::unique_ptr<CSZList> entries, CStr& errors);
    bool AddBlock(char kind, std::unique_ptr<CSZList> entries, CStr& errors);
    bool AddDelete(char kind, std::unique_ptr<CSZList> entries, CStr& errors);

    // Matches the length bytes of text against the lists in the order
    // allow, delete, block, mark, weight and returns the bit of the first
    // that matches (kSpamCheckAllowed ...; kSpamCheckNoMatch for none, and
    // for an empty or null text or one that starts with a NUL byte).
    // On a match, reason (optional) becomes "<name> check <verb> (matched on
    // '<term>' for '<excerpt>')", or with excerpt given "<name> check <verb>
    // (matched on '<term>')" and excerpt the excerpt: the first 120 bytes and
    // "..." from 120 bytes on, else the whole text, CR, LF and tab as blanks.
    // The literals of every list's terms are looked for in one pass first,
    // and only a list that may match is tried. A log that takes Debug lines
    // of the Config type gets the reason. The
    // excerpt is written on a match whether or not a reason is asked for.
    int Evaluate(int32_t length, const char* text, CStr* reason, CStr* excerpt, CLog* log);
    int Evaluate(const CStr& text, CStr* reason, CStr* excerpt, CLog* log);
    int Evaluate(const char* text, CStr* reason, CStr* excerpt, CLog* log);

    // Whether that action's list holds at least one compiled term.
    bool HasAllow() const;
    bool HasWeight() const;
    bool HasMark() const;
    bool HasBlock() const;
    bool HasDelete() const;

    // The strongest action a match can give: allow, else delete, block,
    // mark, weight, in that order of the lists that hold terms; none without
    // terms. Kept until a list is compiled again.
    int32_t GetStrongestAction();

    // Estimated bytes held, for memory reports.
    int32_t GetMemoryUse() const;

    const CStr& GetName() const { return name_; }

private:
    // The lists, indexed by the slot enum of spam_check.cpp.
    static constexpr int kSlots = 5;

    // Replaces the slot's list by entries compiled with kind; false on a
    // compile error or when nothing compiled.
    bool Compile(int slot, char kind, const CSZList* entries, CStr& errors);
    bool HasTerms(int slot) const;
    // Evaluate over a text whose byte at length is 0.
    int EvaluateTerminated(int32_t length, const char* text, CStr* reason, CStr* excerpt, CLog* log);
    // Builds filter_ from the lists' literals.
    void BuildFilter();
    // Sets mayMatch[slot] for the lists that may match the text.
    void FilterText(int32_t length, const char* text, bool (&mayMatch)[kSlots]) const;

    int32_t strongestAction_ = 0;
    CStr name_;
    std::unique_ptr<CRuleExpr> lists_[kSlots];
    // The literals of every list's terms, made again whenever a list is
    // compiled.
    CPatternAutomaton filter_;
    std::vector<int> literalSlot_;   // by literal: the list it belongs to
    bool unfiltered_[kSlots] = {};   // a list with a term without literal
};
