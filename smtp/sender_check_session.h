// What an SMTP session does for its sender checks: which checks it keeps,
// the address they check, and how each kind is started and polled, with
// the log lines, replies and counters that follow. The session derives
// from this class and answers the questions below about itself.
#pragma once

#include "foundation/text/binstr.h"
#include "message/mail_address.h"

#include <ctime>

class CEmail;
class CLog;
class CSenderCheck;
class CSenderCheckList;
class CSenderCheckSettings;

// The counters a rejection adds to.
enum : int {
    kCheckBlockedSender = 0,  // EmailRecvBlockSender
    kCheckBlockedIP = 1,      // EmailRecvBlockIP
};

class CSenderCheckSession {
public:
    virtual ~CSenderCheckSession() = default;

    // Keeps the checks that the settings call for in list, each active
    // with its phases: with header addresses (UsesHeaderIP) the lists run
    // when the data are complete, else at MAIL FROM; SPF of the envelope
    // sender at MAIL FROM (and with header addresses then again), SPF of
    // the From address when the data are complete.
    void BuildChecks(CSenderCheckList& list);
    // Starts an SPF check run in phase: inactive for a client it skips,
    // else pending with the sender to check, or kCheckError without one.
    void StartSPF(CSenderCheck& check, int phase);
    // Asks the SPF check; when it has answered, the check's result, text
    // and action, with reply filled for a rejection. A record that gives
    // PermError is accepted, whatever the actions, with the text "PermError".
    void PollSPF(CSenderCheck& check, CStr& reply);
    // Starts a DNSL or RHSL check: inactive for a client or sender it skips,
    // kCheckError without an address, else pending.
    void StartListCheck(CSenderCheck& check);
    // Asks the DNSL or RHSL list; when it has answered, the check's result,
    // text and action, with reply filled for a rejection.
    void PollListCheck(CSenderCheck& check, CStr& reply);
    // Logs (Message, Debug) the kind, what the result did, what and value.
    void LogCheck(int result, const char* kindName, const char* what, const char* value);
    // The address the checks check: the client's, or with header addresses
    // the first address of the message's Received lines (none without a
    // message).
    void GetCheckIP(CStr& ip);

protected:
    virtual const CSenderCheckSettings& CheckSettings() = 0;
    virtual const char* ClientIP() = 0;
    // The message being received; null before the data.
    virtual CEmail* CheckMessage() = 0;
    // The envelope sender as MAIL read it; null for the null sender.
    virtual const CMailAddress& EnvelopeSender() = 0;
    virtual const char* HeloName() = 0;
    virtual bool IsAuthenticated() = 0;
    // The relay address filter admits ip.
    virtual bool IsRelayIP(const char* ip) = 0;
    // The connection was let in by name by the allowed-address list.
    virtual bool IsExplicitlyAllowed() = 0;
    // The envelope sender is on the allowed-sender list.
    virtual bool IsSenderAllowed() = 0;
    virtual time_t SessionClock() = 0;
    // Where the check lines go.
    virtual CLog* CheckLog() = 0;
    virtual void CountBlocked(int counter) = 0;

    friend class CSenderCheckList;
};
