// The sender checks of one SMTP session, in order: which run in a phase,
// running them (start, then poll until answered) to one verdict, and the
// results handed to the spam blocker as meta values of the message.
#pragma once

#include "smtp/sender_check.h"

#include <ctime>
#include <memory>
#include <vector>

class CEmail;
class CSenderCheckSession;

class CSenderCheckList {
public:
    // The first check of kind whose phase bits are phases (-1: any); null
    // when there is none.
    CSenderCheck* Find(int kind, int phases);
    // Adds a check of kind for phases, asking lookup for SPF.
    CSenderCheck& Add(int kind, int phases, CSPFLookup& lookup);
    // Deletes the first check of kind whose phase bits are phases (-1: any);
    // false when there is none.
    bool Remove(int kind, int phases);
    // Resets every check whose phase bits meet mask (CSenderCheck::Reset).
    void Reset(int mask, time_t time);
    // True when an active check's phase bits meet mask.
    bool HasActive(int mask) const;

    // Runs the active checks of phase in order: a check not started is
    // started, a pending one polled. The first allow ends the run with
    // kCheckAllowed; otherwise kCheckPending while any is pending, else
    // kCheckRejected when any rejected, with reply set to the reply of the
    // first in order that rejected (in this call or an earlier one), else
    // kCheckAccepted.
    int Run(CSenderCheckSession& session, int phase, CStr& reply);
    // Resets check with the session clock and starts it through the session.
    void Start(CSenderCheckSession& session, CSenderCheck& check, int phase);
    // Polls check through the session.
    void Poll(CSenderCheckSession& session, CSenderCheck& check, CStr& reply);

    // Writes the results of the active checks into message as meta values
    // ("spf", "spfaction", "DNSL", "DNSLaction", "DNSWL" with the header
    // "X-DNSWL:", "RHSL", "RHSLaction"): every check with a text that did
    // not time out.
    void WriteResults(CEmail& message) const;

    const std::vector<std::unique_ptr<CSenderCheck>>& Checks() const { return checks; }

private:
    std::vector<std::unique_ptr<CSenderCheck>> checks;
};
