// The SPF check of one sender-check record: may the client address send
// mail for the sender's domain? The caller fills ip, helo and sender after
// Clear and calls Check until it stops answering kSPFWaiting; every DNS
// question goes through the resolver without waiting. Main loop thread.
#pragma once

#include "foundation/text/binstr.h"
#include "smtp/sender_auth_check.h"
#include "smtp/spf_limits.h"

#include <memory>

class CLog;
class CSPFEvaluator;
class CSPFLookup;

class CSPFCheck : public CSenderAuthCheck {
public:
    // Asks lookup (the process's resolver unless given), which outlives
    // the check.
    CSPFCheck();
    explicit CSPFCheck(CSPFLookup& lookup);
    ~CSPFCheck() override;

    // Deletes the evaluation under way and empties ip, helo, sender, trace
    // and explanation; returns 0.
    virtual int Clear();

    // Evaluates (or goes on evaluating) the sender's SPF record for ip.
    // kSPFFinished with *spfResult set (kSPFTempError when a DNS server
    // failed on the way, kSPFPermError past a lookup limit or at an include
    // or redirect that gave no verdict); kSPFWaiting: call again later;
    // kSPFUnknownTerm (result kSPFPermError) when a record breaks the
    // grammar; kSPFNotEvaluated (result kSPFNone) when the sender's domain
    // has no record or cannot be asked.
    // An empty ip gives kSPFNone and an ip beginning "127." kSPFPass, with no
    // DNS question. After a finished evaluation, until Clear: kSPFFinished
    // with kSPFNeutral.
    int Check(int* spfResult);

    // The record text of the sender's domain, then for each nested
    // evaluation still held a tab, "->" and its record text.
    const CStr& GetTrace();

    CStr ip;           // the client address, dotted IPv4 or IPv6
    CStr helo;         // the HELO/EHLO name (or what the caller puts there)
    CStr sender;       // the address to check
    CStr trace;        // the texts of the records evaluated (GetTrace)
    CStr explanation;  // stays empty: explanations are not fetched
    CLog* log = nullptr;  // optional debug log, not owned

private:
    CSPFLookup& lookup;
    CSPFLimits limits;
    std::unique_ptr<CSPFEvaluator> evaluator;
};
