// The spam blocker's alerts to users about their quarantine: new spam
// counted as messages are filed, the alert mail, and the periodic pass that
// alerts users whose new spam has waited long enough.
#pragma once

#include "foundation/time/clock_source.h"

#include <cstdint>
#include <ctime>

class CEmail;
class CEmailProcess;
class CEmailStore;
class CSpamAlertPage;
class CSpamBlockerSettings;
class CSpamQuarantine;
class CUserDatabase;
class CUserRecord;

class CSpamAlerts {
public:
    // Seconds at least between two periodic passes.
    static constexpr time_t kPassSeconds = 10;

    // process (the blocker, which owns the alerts) gives the log, the local
    // domains, the administrator addresses and the queue; settings the
    // WebUI* alert settings; users (borrowed, may be null) the users alerted;
    // quarantine the junk store whose messages are counted; clock the time.
    CSpamAlerts(CEmailProcess& process, const CSpamBlockerSettings& settings, CUserDatabase* users,
                CSpamQuarantine& quarantine, ClockSource clock);

    // After email entered the junk store from store, while WebUIEnable is
    // on: with WebUIAlertUsers, every user reviewing their own spam who owns
    // a local envelope recipient counts the message once as new spam (the
    // run's start time set when none), and is sent an alert (Send with
    // WebUIAlertUsersAfter) when the new count equals WebUIAlertUsersAfter,
    // or, with WebUIAlertInterval set, reaches it; each user is saved. The
    // last alert's result, else 0.
    int OnSpamStored(CEmailStore* store, CEmail& email);
    // The alert mail to user about their quarantine at now, threshold the
    // count it is sent for (-1 from the periodic pass). Nothing within
    // WebUIAlertInterval of the user's last alert. A user whose addresses
    // hold no live message, or (with a threshold) fewer than threshold
    // listed, has that count as new spam and gets nothing. Otherwise the
    // page's alert list becomes the body: HTML quoted-printable with the
    // images email.gif and send.gif as related parts, other text as plain
    // text, nothing rendered as a plain notice; its link (the page's, with an
    // auto-login value that expires) logs the user in. Submitted to the
    // queue from store, it sets the user's last alert time. From the first
    // attempt on (a missing page or public URL, or a message that cannot be
    // made included) the run of new spam ends and the new count grows by
    // one. The user is saved. 1 when an alert was submitted, else 0.
    int Send(CEmailStore* store, CUserRecord& user, time_t now, int32_t threshold);
    // The periodic pass, at most once in kPassSeconds, while WebUIEnable and
    // WebUIAlertUsers are on and WebUIAlertUsersAge is above 0: the first
    // user whose run of new spam began more than that age ago (and whose
    // last alert is older than WebUIAlertInterval when set) gets an alert
    // (Send without threshold). One user per pass.
    void SendDue(CEmailStore* store);
    // The page whose list alert mails show and link to (borrowed; null:
    // none).
    void SetPage(CSpamAlertPage* alertPage) { page = alertPage; }

private:
    CEmailProcess& process;
    const CSpamBlockerSettings& settings;
    CUserDatabase* const users;
    CSpamQuarantine& quarantine;
    const ClockSource clock;
    CSpamAlertPage* page = nullptr;
    time_t lastPass = 0;
};
