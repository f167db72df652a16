// The evaluation of one domain's SPF record against a client address: a
// state machine that asks every DNS question without waiting, returns
// kSPFWaiting while an answer is outstanding and resumes where it stopped
// on the next call. An include or redirect runs a nested evaluator.
#pragma once

#include "foundation/text/binstr.h"
#include "smtp/spf_limits.h"
#include "smtp/spf_record.h"

#include <memory>
#include <string>
#include <vector>

class CSPFLookup;

class CSPFEvaluator {
public:
    // Nesting depth from which an include or redirect is not followed.
    static constexpr int kMaxDepth = 11;
    // PTR names tried per "ptr" term and per "p" macro.
    static constexpr int kMaxNames = 10;

    // Evaluates for ip (dotted IPv4 or IPv6; an IPv4 address mapped into
    // IPv6 is taken as the IPv4 address), helo and sender, asking lookup and
    // counting against limits (both outlive the evaluator). domain empty:
    // the sender's domain.
    CSPFEvaluator(CSPFLookup& lookup, CSPFLimits& limits, const char* ip, const char* helo, const char* sender,
                  const char* domain);
    CSPFEvaluator(const CSPFEvaluator&) = delete;
    CSPFEvaluator& operator=(const CSPFEvaluator&) = delete;
    ~CSPFEvaluator();

    // Runs the states at nesting depth until the evaluation ends or waits.
    // kSPFFinished, kSPFUnknownTerm or kSPFNotEvaluated with *spfResult set
    // (kSPFPermError for kSPFUnknownTerm, kSPFNone for kSPFNotEvaluated);
    // kSPFWaiting to be called again. After the end every call answers
    // kSPFFinished with kSPFNeutral.
    int Evaluate(int depth, int* spfResult);

    // The record text, then for each nested evaluation still held a tab,
    // "->" and its record text.
    void AppendTrace(CStr& trace) const;

    // The client address matches the first length bits of network (both
    // dotted IPv4 or both IPv6 texts). Length 0 or less matches every
    // address of the family, the family's width or more compares all bits;
    // an empty or malformed text, or addresses of two families, match
    // nothing.
    static bool MatchPrefix(const char* ip, const char* network, int length);
    // Rewrites value for a macro: each of delimiters (those of ".-+,/_="
    // given) becomes a dot; with reverse the labels are reversed, and with
    // digits above 0 only the rightmost digits labels are kept.
    static void TransformMacro(CStr& value, int digits, bool reverse, const char* delimiters);

    int result = 0;  // the SPF result stored when evaluation ends

private:
    enum State : int {
        kStart = 0,
        kNextTerm = 1,
        kAll = 2,
        kA = 3,
        kMX = 4,
        kPTR = 5,
        kIP4 = 6,
        kIP6 = 7,
        kInclude = 8,
        kExists = 9,
        kRedirect = 10,
        kExp = 11,
        kIncludeWait = 13,
        kRedirectWait = 14,
        kFinish = 32,
        kDone = 64,
    };

    // One step of the machine: the next state, or kSPFWaiting.
    int Step();
    int StepStart();
    int StepNextTerm();
    int StepA();
    int StepMX();
    int StepPTR();
    int StepIP4();
    int StepIP6();
    int StepInclude();
    int StepExists();
    int StepRedirect();
    // IncludeWait and RedirectWait: the nested evaluation goes on.
    int StepChildWait();

    // The domain, when empty, from the sender's domain (AddressAt; the
    // whole sender without one), else from the helo.
    void SetDomainFromSender();
    // The current term's domain into target, macros expanded; without one
    // the domain being evaluated. kSPFWaiting while a macro's lookup is
    // outstanding.
    int GetTargetDomain();
    // The current mechanism's domain into target, checked: 0 to ask it,
    // else what the step returns (kSPFWaiting or the next state).
    int MechanismTarget();
    // The macros of text expanded into target, once per term; kSPFWaiting
    // while a macro's lookup is outstanding, else 0.
    int ExpandTarget(const std::string& text);
    // A nested evaluation of target and next, or the state that ends this
    // one when target cannot be asked.
    int StartChild(int next);
    // Expands the macros of text (a domain the record's reading accepted)
    // into out; kSPFWaiting while the "p" macro's lookups are outstanding,
    // else 0.
    int ExpandMacros(const std::string& text, CStr& out);
    // The validated name of the client address for the "p" macro.
    int ValidatedName(CStr& name);
    // The qualifier's result and the end of the evaluation.
    int Matched();
    // Ends the evaluation at once with TempError: a DNS server failed.
    int TempError();
    // Ends the evaluation at once with PermError and code: the record
    // cannot give a verdict (malformed, or past a lookup limit).
    int PermError(int code);
    // Ends the evaluation: not evaluated (code and result None).
    int NotEvaluated(int next);
    // Checks target as a name to ask: 0 to ask it, else the next state.
    // Empty or too long, the whole check ends with PermError; malformed, a
    // mechanism does not match (as after a lookup that gave nothing) and an
    // include or redirect ends with PermError.
    int CheckTargetName(bool mechanism);
    // Counts a lookup that gave nothing; next, or PermError past the limit.
    int AfterVoid(int next);
    // The addresses of host in the client address's family (A or AAAA).
    int LookupAddresses(const char* host, CStr& addresses);
    // True when the answer text (addresses joined by commas) holds ip or,
    // with a prefix length, an address in the prefix.
    bool AddressesMatch(const CStr& addresses, int prefix) const;
    // The prefix length of the current term for the client's family.
    int TermPrefix() const { return six ? term.prefix6 : term.prefix4; }

    CSPFLookup& lookup;
    CSPFLimits& limits;
    int state = kStart;
    int code = 0;        // the return code the current call reports
    int current = 0;     // the SPF result the current call reports
    CStr record;
    std::vector<CSPFTerm> terms;  // the record read whole
    size_t next = 0;              // the term NextTerm reads
    CSPFTerm term;                // the current term

    CStr ip, helo, domain, sender;
    bool six = false;  // the client address is IPv6
    CStr target;
    int hostIndex = 0;
    std::vector<std::string> hosts;
    int nameIndex = 0;
    std::vector<std::string> names;
    bool targetReady = false;  // target holds the current term's domain
    bool answered = false;     // the current term's first lookup is in
    std::string redirect;  // the domain of the record's redirect, until an all term
    std::unique_ptr<CSPFEvaluator> child;
    int depth = 0;
};
