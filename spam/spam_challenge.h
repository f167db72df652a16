// The spam blocker's challenge: the challenge sender address, and the
// challenge mail that gives the sender of a message held in the quarantine
// a link to the challenge page, where typing a code releases the message.
#pragma once

#include "foundation/time/clock_source.h"

#include <ctime>
#include <map>
#include <string>

class CEmail;
class CEmailStore;
class CSpamBlocker;
class CSpamChallengeLink;

class CSpamChallenge {
public:
    // blocker (which owns the challenge) gives the settings, the log, the
    // domains, the administrator addresses, the users and the queue; clock
    // the time of the challenge intervals.
    CSpamChallenge(CSpamBlocker& blocker, ClockSource clock);

    // The challenge sender from the settings, while challenges are on, with
    // its fields filled in ("<randomnumber>": a random and a time number in
    // hexadecimal; "<domain>": the primary domain), or the first
    // administrator address (with a warning) when it is empty or no valid
    // address; deleting mail to it is switched off (with a warning) when an
    // administrator or a user owns the address.
    void ConfigureChallengeSender();
    // The challenge mail for held, just filed in the quarantine from
    // store, while challenges are on: a plain-text mail with the challenge
    // page's link and an excerpt of held, sent only to held's envelope
    // sender, only when that address is not local, its domain was
    // authenticated (SPF pass or verified DKIM) and no challenge went to it
    // within ChallengeInterval. 1 when one was submitted, else 0.
    int SendChallenge(CEmailStore* store, CEmail& held);
    // The page whose links challenge mails carry (borrowed; null: none).
    void SetChallengePage(CSpamChallengeLink* page) { challengePage = page; }
    // The challenge sender in use (empty while challenges are off), and
    // whether mail to it is deleted.
    const std::string& GetChallengeSender() const { return challengeSender; }
    bool DeletesChallengeSenderMail() const { return challengeSenderDelete; }

private:
    CSpamBlocker& blocker;
    const ClockSource clock;
    std::string challengeSender;
    bool challengeSenderDelete = false;
    CSpamChallengeLink* challengePage = nullptr;
    // When each address was last challenged, kept for ChallengeInterval.
    std::map<std::string, time_t> lastChallenges;
};
