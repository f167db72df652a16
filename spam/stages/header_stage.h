// The header stage, the first of the per-message spam check, on the
// envelope and the header: the blank sender, honeypot recipients, the
// sender's country, the SMTP server's DNS lists and DKIM, the sender and
// recipient tests, the header structure, the subject and backscatter.
#pragma once

#include "spam/spam_check_state.h"

class CEmail;
class CEmailProcess;
class CIPLocation;
class CSpamBlockerSettings;
class CSpamCheckLists;
class CSpamContext;
class CSpamCounters;
class CSpamFeatureParts;
class CSpamHives;
class CSpamSenderIPs;
class CSpamWordLists;
class CUserDatabase;
struct SpamCheckParts;

// What the header stage (and the address and subject stages it runs) works
// with, each outliving the stage.
struct SpamHeaderStageParts {
    const CSpamBlockerSettings& settings;
    CSpamContext& context;
    const CSpamCheckLists& lists;
    const CSpamWordLists& words;
    const CSpamFeatureParts& features;  // the sender n-gram matcher
    const CSpamSenderIPs& senderIPs;    // the geolocation's white list
    CSpamHives& hives;                  // the local hive learns honeypot mail
    const CSpamCounters& counters;
    CEmailProcess& process;       // the log
    CUserDatabase* users;         // the backscatter test's routes; may be null
    const CIPLocation* ipLocator;  // country names; may be null

    // Those of the blocker's parts.
    static SpamHeaderStageParts Of(const SpamCheckParts& parts);
};

class CSpamHeaderStage {
public:
    explicit CSpamHeaderStage(const SpamHeaderStageParts& parts) : parts(parts) {}

    // Runs the tests in their fixed order on the blocker's context; their
    // findings accumulate there, their hit records in state.
    void Run(CEmail& email, SpamCheckState& state) const;

private:
    // With SenderBlank applying, a missing envelope sender.
    void BlankSender(CEmail& email, SpamCheckState& state) const;
    // Mail to a honeypot address (not internal and trusted): the local hive
    // learns it as spam; HoneypotEmail's block or delete verdict follows.
    void HoneypotRecipient(CEmail& email, const SpamCheckState& state) const;
    // The sender IP's country ("ipcode") against the country lists, and the
    // envelope sender's domain against that country.
    void SenderCountry(CEmail& email, SpamCheckState& state) const;
    // The actions the SMTP server's IP and sender-domain block lists gave.
    void BlockLists(CEmail& email, SpamCheckState& state) const;
    // A DKIM result whose action is "block" blocks whatever came before.
    void DKIM(CEmail& email) const;
    // Recipient mismatch, References without a mailer, the mailer and the
    // header checks, and a body all in base 64.
    void Structure(CEmail& email, SpamCheckState& state) const;

    const SpamHeaderStageParts parts;
};
