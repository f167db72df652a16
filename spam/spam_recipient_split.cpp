/*
 * Sorts the envelope recipients by the configured patterns and by the users' own lists, then
 * either settles the whole message at once, when all its recipients fall under one rule, or
 * divides them between the message and up to two stored copies. PlaceCopy builds each copy by
 * changing the one CEmail in place, so Run saves the ids beforehand and rebuilds ids and
 * recipients afterwards. The steps run in a fixed order (only-check, don't-check, white, black),
 * each taking recipients from those the earlier ones left. Recipients whose copy can't be stored
 * go back onto the message, so that nobody loses mail.
 */
#include "spam/spam_recipient_split.h"

#include "core/logs/log.h"
#include "foundation/text/mb_helpers.h"
#include "mailcore/pipeline/email_process.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/local_domains.h"
#include "message/mail_address.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_check_parts.h"
#include "spam/spam_context.h"
#include "spam/spam_header_writer.h"
#include "spam/spam_verdict.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "users/user_database.h"
#include "users/user_query.h"
#include "users/users_result.h"

#include <algorithm>
#include <ctime>
#include <strings.h>

namespace {

// Null becomes an empty string, since building a std::string from a null pointer is undefined.
std::string SplitText(const char* text)
{
    return text ? text : "";
}

// An empty list matches nobody, so Run has to test for an empty only-check list itself, where
// empty means that everyone is checked.
bool Matches(const std::vector<std::string>& list, const std::string& address)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& pattern) { return WildMatchMb(pattern.c_str(), address.c_str(), 0); });
}

// Compares exactly, with case. That is enough here because the recipient lists in Run are all
// filled with strings taken from the same envelope list.
bool Holds(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string Joined(const std::vector<std::string>& reasons)
{
    std::string joined;
    for (const std::string& reason : reasons)
        joined += (joined.empty() ? "" : ",") + reason;
    return joined;
}

// Removes every "white" and "ublk" (any case) from id.
std::string WithoutSplitMarks(std::string id)
{
    for (const char* mark : {"white", "ublk"}) {
        for (size_t at = 0; at + 4 <= id.size();) {
            if (strncasecmp(id.c_str() + at, mark, 4) == 0)
                id.erase(at, 4);
            else
                ++at;
        }
    }
    return id;
}

}  // namespace

// Asks the user database for one matching list entry and words it as a sentence for the log and
// the reason header. Run takes an empty result as "not listed", so a failed query, a missing
// database and an empty envelope sender all count as no match.
std::string CSpamRecipientSplit::UserListReason(int32_t kind, const std::string& sender, const std::string& from,
                                                const std::string& recipient) const
{
    CUserDatabase* userDB = parts.users;
    std::unique_ptr<CUserQuery> query;
    if (!userDB || sender.empty() ||
        userDB->QuerySenderLists(kind, sender.c_str(), from.c_str(), recipient.c_str(), &query) != kUsersOk)
        return std::string();
    // The texts are copied into strings of their own before CloseQuery ends the query they come
    // from.
    const std::string entry = SplitText(query->GetText(kind == 1 ? "szWhite" : "szBlack"));
    const std::string user = SplitText(query->GetUserName());
    const std::string address = SplitText(query->GetEmail());
    const std::string alias = SplitText(query->GetText("szAlias"));
    userDB->CloseQuery(&query);
    std::string reason;
    if (kind == 1)
        reason = "sender '" + from + "' <" + sender + "> matched '" + entry + "' on the whitelist of user " + user;
    else
        reason = "sender " + (from.empty() ? std::string() : "'" + from + "' ") + "<" + sender + "> matched '" + entry +
                 "' on the blacklist of user " + user;
    if (!address.empty())
        reason += " <" + address + ">";
    if (alias != address)
        reason += "(" + alias + ")";
    return reason;
}

// Works on email itself: on return only the unique id is back to its old value, while the new
// Message-ID and the copy's recipients are still in place. Run must restore those two after the
// last call.
bool CSpamRecipientSplit::PlaceCopy(CEmail& email, const std::vector<std::string>& recipients,
                                    const char* idSuffix) const
{
    CEmailStore* in = parts.inStore;
    if (!in)
        return false;
    const std::string id = SplitText(email.GetUID());
    email.messageIdField.Set(MakeMessageID(parts.process.GetPrimaryDomain(), std::time(nullptr)).c_str());
    // Removing index 0 until none is left avoids skipping entries as the rest move up.
    while (email.envelope.GetRecipientCount() > 0)
        email.envelope.RemoveRecipient(0);
    for (const std::string& recipient : recipients)
        email.envelope.AddRecipient(recipient.c_str());
    // The suffix is on the message only while it is being stored. With the id "77" the first copy
    // is "77white" and the second "77ublk", not "77whiteublk".
    email.SetUID((id + idSuffix).c_str());
    const bool stored = in->AddCopy(&email) == kStorageOk;
    email.SetUID(id.c_str());
    return stored;
}

void CSpamRecipientSplit::Run(CEmail& email, SpamCheckState& state) const
{
    const SpamSenderSettings& senders = parts.settings.Senders();
    CEmailAddress* senderAddress = email.envelope.GetSender();
    const std::string sender = senderAddress ? SplitText(senderAddress->GetAddress(true)) : std::string();
    const std::string from = SplitText(email.fromField.GetAddress());
    CLocalDomains* domains = parts.process.GetLocalDomains();
    // A copy of the list, which stays whole while the envelope is emptied and refilled below.
    const std::vector<std::string> all = email.envelope.Recipients();
    std::vector<std::string> onlyChecked, ignored, white, black, whiteReasons, blackReasons;
    // Both run parallel to all: entry i is the reason text for recipient i, empty when no user
    // list names the sender.
    std::vector<std::string> whiteOf(all.size()), blackOf(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& recipient = all[i];
        bool checked = true;
        if (!senders.onlyCheckRecipients.empty()) {
            checked = Matches(senders.onlyCheckRecipients, recipient);
            if (checked)
                onlyChecked.push_back(recipient);
        }
        // The don't-check list wins: a recipient on both lists is counted in onlyChecked but is
        // still left unchecked.
        if (!senders.ignoreRecipients.empty() && Matches(senders.ignoreRecipients, recipient)) {
            ignored.push_back(recipient);
            checked = false;
        }
        // The users' lists are looked up only for checked recipients in a local domain; with no
        // domain list nobody is looked up.
        const std::string domain(AddressDomainText(recipient));
        if (!checked || !domains || domain.empty() || !domains->Contains(domain.c_str()))
            continue;
        whiteOf[i] = UserListReason(1, sender, from, recipient);
        if (!whiteOf[i].empty()) {
            white.push_back(recipient);
            if (!Holds(whiteReasons, whiteOf[i]))
                whiteReasons.push_back(whiteOf[i]);
        }
        blackOf[i] = UserListReason(2, sender, from, recipient);
        if (!blackOf[i].empty()) {
            black.push_back(recipient);
            if (!Holds(blackReasons, blackOf[i]))
                blackReasons.push_back(blackOf[i]);
        }
    }
    // With neither setting in use and no hit on a user list, the message goes on untouched.
    if (senders.onlyCheckRecipients.empty() && senders.ignoreRecipients.empty() && white.empty() && black.empty())
        return;

    const CSpamHeaderWriter& headers = parts.headerWriter;
    std::vector<std::string> kept = all, unchecked, blacklisted;
    // Moves the recipients in which from kept to list, in envelope order. With reasons given,
    // their texts are joined by commas into the reason header; reasons must be indexed like all.
    auto moveTo = [&](std::vector<std::string>& list, const std::vector<std::string>& which,
                      std::vector<std::string>* reasons) {
        std::string reasonText;
        for (size_t i = 0; i < all.size(); ++i) {
            // The test against kept stops a recipient whom an earlier step has moved from being
            // placed a second time.
            if (!Holds(which, all[i]) || !Holds(kept, all[i]))
                continue;
            kept.erase(std::find(kept.begin(), kept.end(), all[i]));
            list.push_back(all[i]);
            if (reasons)
                reasonText += (reasonText.empty() ? "" : ",") + (*reasons)[i];
        }
        if (reasons)
            headers.SetReasonHeader(email, reasonText.c_str());
    };
    // Ends the check for the whole message. Clearing continueChecking also skips the list steps
    // further down, as each tests it first.
    auto allow = [&](const std::string& reason, const char* logged) {
        kept = all;
        state.continueChecking = false;
        if (!reason.empty())
            headers.SetReasonHeader(email, reason.c_str());
        parts.process.Log(kLogMessage, kLogFull, "spam blocker allowed '%s' (%s) because %s", state.logSubject.c_str(),
                          email.GetName(), logged);
    };
    // With three recipients of whom one matches, the other two become unchecked; if none matches,
    // the whole message is allowed; if all match, nothing is done here.
    if (!senders.onlyCheckRecipients.empty() && onlyChecked.size() != all.size()) {
        if (!onlyChecked.empty()) {
            std::vector<std::string> others;
            for (const std::string& recipient : all)
                if (!Holds(onlyChecked, recipient))
                    others.push_back(recipient);
            moveTo(unchecked, others, nullptr);
        } else {
            allow(std::string(), "no recipients are on the only check recipients list");
        }
    }
    if (state.continueChecking && !senders.ignoreRecipients.empty() && !ignored.empty()) {
        if (ignored.size() == all.size()) {
            const char* reason = "all recipients are on the don't check recipients list";
            allow(reason, reason);
        } else {
            moveTo(unchecked, ignored, nullptr);
        }
    }
    if (state.continueChecking && !white.empty()) {
        if (white.size() == all.size()) {
            const std::string reasons = Joined(whiteReasons);
            // The reason header gets the full texts in any case; the log gets them only at debug
            // level and otherwise a general sentence.
            CLog* log = parts.process.GetLog();
            allow(reasons, log && log->Passes(kLogMessage, kLogDebug)
                               ? reasons.c_str()
                               : "sender was whitelisted by all recipient user whitelists");
        } else {
            moveTo(unchecked, white, &whiteOf);
        }
    }
    if (state.continueChecking && !black.empty()) {
        if (black.size() == all.size()) {
            // Nothing is moved here: the context takes the delete verdict, and continueChecking
            // stays as it was.
            kept = all;
            const std::string reasons = Joined(blackReasons);
            headers.SetReasonHeader(email, reasons.c_str());
            parts.context.SetVerdict(kSpamActionDelete, reasons.c_str(), nullptr);
        } else {
            moveTo(blacklisted, black, &blackOf);
        }
    }
    if (unchecked.empty() && blacklisted.empty())
        return;
    // Both ids are saved before PlaceCopy changes them.
    const std::string messageID = SplitText(email.messageIdField.Get());
    const std::string id = SplitText(email.GetUID());
    std::vector<std::string> stay = kept;
    if (kept.empty()) {
        // Every recipient is unchecked or blacklisted: the message itself
        // keeps the unchecked ones, allowed, and the blacklisted go into
        // their copy.
        stay = unchecked;
        // This also covers a message without blacklisted recipients. Of two, one may miss the
        // only-check list and the other be on the don't-check list: no copy is made and the
        // message is allowed for both.
        state.continueChecking = false;
    } else if (!unchecked.empty() && !PlaceCopy(email, unchecked, "white")) {
        stay.insert(stay.end(), unchecked.begin(), unchecked.end());
    }
    // As with the unchecked ones, recipients whose copy was not stored rejoin the message.
    if (!blacklisted.empty() && !PlaceCopy(email, blacklisted, "ublk"))
        stay.insert(stay.end(), blacklisted.begin(), blacklisted.end());
    email.SetUID(WithoutSplitMarks(id).c_str());
    email.messageIdField.Set(messageID.c_str());
    // Any copy was taken while the reason header from moveTo was still set; the message itself
    // goes on without it.
    headers.RemoveReasonHeader(email);
    while (email.envelope.GetRecipientCount() > 0)
        email.envelope.RemoveRecipient(0);
    for (const std::string& recipient : stay)
        email.envelope.AddRecipient(recipient.c_str());
    email.SetModified(1);
}
