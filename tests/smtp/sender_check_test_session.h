// A session for sender-check tests: every question the checks ask about
// the session answered from a public field, SPF answers scripted unless
// settings.spfLookup is pointed elsewhere, log lines and counters kept.
#pragma once

#include "core/logs/log.h"
#include "message/email.h"
#include "message/mail_address.h"
#include "smtp/sender_check_session.h"
#include "smtp/sender_check_settings.h"
#include "tests/smtp/spf_scripted_lookup.h"
#include "tests/support/core/lines_log.h"

#include <ctime>
#include <memory>
#include <set>
#include <string>

// Stands in for a live SMTP session: the checks call the protected overrides, which read the
// public fields at that moment, so a test sets fields first and runs a check after. Results come
// back through log and the two blocked counters, which add up until the test resets them.
class SenderCheckTestSession : public CSenderCheckSession {
public:
    CSenderCheckSettings settings;
    ScriptedSPFLookup spfAnswers;
    std::string client = "192.0.2.1";
    CMailAddress sender{"someone@spammer.test"};
    std::string helo = "client.test";
    bool authenticated = false;
    std::set<std::string> relayIPs;
    bool explicitlyAllowed = false;
    bool senderAllowed = false;
    // Stands still unless the test moves it, so time-dependent results are repeatable.
    time_t clock = 1000;
    // Empty until the test assigns one, and CheckMessage() then returns null; the session keeps
    // ownership.
    std::unique_ptr<CEmail> message;
    LinesLog log{"smtpin", kLogDebug};
    int blockedSenders = 0;
    int blockedIPs = 0;

    // The pointer leads into this same object, so replacing settings as a whole loses the scripted
    // answers unless spfLookup is set again.
    SenderCheckTestSession() { settings.spfLookup = &spfAnswers; }

protected:
    const CSenderCheckSettings& CheckSettings() override { return settings; }
    const char* ClientIP() override { return client.c_str(); }
    CEmail* CheckMessage() override { return message.get(); }
    const CMailAddress& EnvelopeSender() override { return sender; }
    const char* HeloName() override { return helo.c_str(); }
    bool IsAuthenticated() override { return authenticated; }
    bool IsRelayIP(const char* ip) override { return relayIPs.count(ip) > 0; }
    bool IsExplicitlyAllowed() override { return explicitlyAllowed; }
    bool IsSenderAllowed() override { return senderAllowed; }
    time_t SessionClock() override { return clock; }
    CLog* CheckLog() override { return &log; }
    // Any counter other than kCheckBlockedSender lands in blockedIPs.
    void CountBlocked(int counter) override { ++(counter == kCheckBlockedSender ? blockedSenders : blockedIPs); }
};
