/*
 * Counts newly quarantined spam for each user and mails them an alert. Send is reached in two
 * ways: OnSpamStored calls it with a threshold as a message is filed, and SendDue calls it with -1
 * for one user whose spam has waited. Both work through the counters in the user record: spamNew,
 * spamCount, spamDate for the start of the run and spamAlerts for the last alert. Send checks the
 * interval, counts the junk store, renders the page's list and only then builds and submits the
 * mail, so each step can end the attempt early.
 */
#include "spam/spam_alerts.h"

#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/email_process.h"
#include "mailcore/pipeline/generated_email.h"
#include "mailcore/store_alert.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/local_domains.h"
#include "message/mail_address.h"
#include "message/store_email.h"
#include "spam/spam_alert.h"
#include "spam/pages/spam_alert_page.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_quarantine.h"
#include "storage/email_header_store.h"
#include "storage/email_store.h"
#include "users/user_database.h"
#include "users/user_query.h"
#include "users/user_record.h"
#include "users/users_result.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kAlertsHourSeconds = 3600;
// The most messages the periodic pass counts to find that a user has any.
constexpr int32_t kDueAlertCountLimit = 10;

// Writes the user's counters.
void SaveAlertCounters(CUserDatabase& users, CUserRecord& user)
{
    user.SetModified(true);
    users.SaveUser(&user, true, false);
}

}  // namespace

CSpamAlerts::CSpamAlerts(CEmailProcess& owner, const CSpamBlockerSettings& blockerSettings, CUserDatabase* userDB,
                         CSpamQuarantine& junk, ClockSource clockSource)
    : process(owner), settings(blockerSettings), users(userDB), quarantine(junk), clock(clockSource)
{
}

int CSpamAlerts::OnSpamStored(CEmailStore* store, CEmail& email)
{
    if (!settings.Quarantine().webUI)
        return 0;
    int result = 0;
    CLocalDomains* locals = process.GetLocalDomains();
    if (settings.Quarantine().alertUsers && users && locals) {
        const time_t now = clock();
        // Holds the names of users already handled for this message, since several recipients can
        // lead to the same record.
        std::vector<std::string> counted;
        for (const std::string& recipient : email.envelope.Recipients()) {
            // The domain starts one past the at sign: with the sign at index 3, it is read from
            // index 4. Recipients without a sign or outside the local domains are not counted.
            const size_t at = AddressAt(recipient);
            if (at == std::string::npos || !locals->Contains(recipient.c_str() + at + 1))
                continue;
            std::unique_ptr<CUserRecord> user =
                users->FindRecordByPattern(recipient.c_str(), true, true, kUserReviewsSpam);
            // A user with several of the recipients counts the message once.
            if (!user || std::find(counted.begin(), counted.end(), user->GetName()) != counted.end())
                continue;
            counted.emplace_back(user->GetName());
            // Zero means that no run of new spam is open, so the first message after an attempt
            // starts the clock that SendDue goes by.
            if (user->spamDate == 0)
                user->spamDate = static_cast<int32_t>(now);
            ++user->spamNew;
            ++user->spamCount;
            const int32_t after = settings.Quarantine().alertUsersAfter;
            // With an interval, Send may refuse because the last alert is too recent, so every
            // later message must be able to try again. Without one, only the exact count triggers:
            // with 5 configured, the fifth message sends, Send leaves spamNew at 6, and the next
            // message makes it 7, so no alert follows at once.
            if (settings.Quarantine().alertIntervalSeconds > 0 ? user->spamNew >= after : user->spamNew == after)
                result = Send(store, *user, now, after);
            // Needed even after Send, which returns without saving when the interval has not
            // passed.
            SaveAlertCounters(*users, *user);
        }
    }
    return result;
}

int CSpamAlerts::Send(CEmailStore* store, CUserRecord& user, time_t now, int32_t threshold)
{
    if (!users)
        return 0;
    // With an interval of 3600 and a last alert at 10000, nothing is sent before 13600. This
    // return leaves the counters as they are.
    if (settings.Quarantine().alertIntervalSeconds > 0 &&
        now < user.spamAlerts + settings.Quarantine().alertIntervalSeconds)
        return 0;
    std::vector<std::string> addressList;
    users->GetUserAddresses(user.userId, &addressList, false, true, true);
    CSZList addresses;
    for (const std::string& address : addressList)
        addresses.AddCopy(address.c_str());
    int64_t count = 0;
    CEmailStore* junkStore = quarantine.GetJunkStore();
    // The tests run left to right, so the store is used only when it exists and there are
    // addresses to count for. The threshold doubles as the count limit, as it is enough to know
    // that it was reached. No store, no address, a failed count and a count of zero all end here
    // without a mail.
    if (!junkStore || addresses.count == 0 ||
        junkStore->CountHeaders(kHeaderLive, &addresses, threshold == -1 ? kDueAlertCountLimit : threshold, &count) !=
            kEmailStoreOk ||
        count <= 0) {
        // Replaces the running count with what the store really holds, so messages the user has
        // since dealt with no longer bring an alert nearer.
        user.spamNew = static_cast<int32_t>(std::max<int64_t>(count, 0));
        SaveAlertCounters(*users, user);
        return 0;
    }

    // The page's list, its link logging the user in for a while; a template
    // that cannot be read leaves the plain notice.
    const std::string loginValue = page ? page->AlertLoginValue(user) : std::string();
    // Built from the same login value as the list below, so the notice and the page carry one
    // login. Without a page it stays empty, which stops the mail further down.
    const std::string link = page ? page->AlertLink(loginValue) : std::string();
    CStr rendered;
    int64_t listed = count;
    if (page) {
        const int32_t rows =
            page->RenderAlertList(user, threshold, settings.Quarantine().alertUsersAgeSeconds, loginValue, rendered);
        // A negative result means nothing was rendered, and the store's count stands. Zero or more
        // replaces it.
        if (rows >= 0)
            listed = rows;
    }
    // The page can list fewer messages than the store counted: with a threshold of 5 and 3 rows,
    // spamNew becomes 3 and no mail goes out. The periodic pass has no threshold and goes on.
    if (threshold != -1 && listed < threshold) {
        user.spamNew = static_cast<int32_t>(listed);
        SaveAlertCounters(*users, user);
        return 0;
    }

    int sent = 0;
    // Without a link only the warning is logged, but control still reaches the end of the method,
    // so the run is closed as after a sent alert.
    if (link.empty()) {
        process.Log(kLogWarning, kLogCritical,
            "Cannot send alerts to users about spam until a URL is confgured for the web interface");
    } else {
        // Whole hours for the log only: 7300 seconds give 2, and a record with no start time gives
        // 0.
        const int64_t hours = user.spamDate > 0 ? (now - user.spamDate) / kAlertsHourSeconds : 0;
        if (hours >= 1)
            process.Log(kLogMessage, kLogFull, "Sending spam alert to user %s (%ld emails, %ld hours old)", user.GetName(),
                static_cast<long>(listed), static_cast<long>(hours));
        else
            process.Log(kLogMessage, kLogFull, "Sending spam alert to user %s (%ld emails)", user.GetName(),
                static_cast<long>(listed));
        if (std::unique_ptr<CStoreEmail> alert = NewGeneratedEmail(process)) {
            const char* product = AlertProductName();
            CStr line;
            const CSZList* administrators = process.GetAdminAddresses();
            const char* administrator =
                administrators && administrators->count > 0 ? administrators->GetItem(0) : nullptr;
            // The envelope sender is set only when there is an administrator address; otherwise
            // the From line keeps the product name with empty brackets.
            if (administrator && *administrator) {
                alert->SetSender(administrator);
                line.Format("\"%s\" <%s>", product, administrator);
            } else {
                line.Format("\"%s\" <>", product);
            }
            alert->SetFrom(line.data);
            // A list that was not rendered becomes an empty body, which makes SetSpamAlertBody
            // choose the notice.
            const std::string body(rendered.data ? rendered.data : "", static_cast<size_t>(rendered.length));
            alert->subjectField.Set(
                SpamAlertSubject(body, product, threshold, listed, settings.Quarantine().alertUsersAgeSeconds).c_str());
            // Equal counters mean that all the user's counted spam is still new, so the notice
            // includes the login name. The extra step added to spamNew at the end of this method
            // makes them differ for later notices.
            SetSpamAlertBody(*alert, body,
                             SpamAlertNotice(product, settings.Quarantine().alertUsersAfter, link, user.GetName(),
                                             user.spamCount == user.spamNew));
            alert->SetDate(now);
            const char* display = user.GetSetting("d");
            CStr to;
            QuoteDisplayName(display && *display ? display : user.GetName(), to);
            to.AppendFormat(" <%s>", user.email.c_str());
            alert->toField.AddText(to.data);
            alert->toField.SetChanged();
            // Delivery follows the envelope, not the To header, so the address has to be given in
            // both.
            alert->envelope.AddRecipient(user.email.c_str());
            alert->SetMeta("systype", "junkalert");
            alert->SetHeader("X-TWK-AutoGenerated:", process.GetSectionName());
            alert->SetHeader("X-TWK-Type:", "SpamAlert");
            alert->SetModified(1);
            // The alert time moves only on a successful submission, so a failed one does not start
            // the interval.
            if (SubmitGeneratedEmail(process, store, alert.get())) {
                user.spamAlerts = static_cast<int32_t>(now);
                sent = 1;
            }
        }
    }
    // Every attempt ends the run of new spam.
    user.spamDate = 0;
    ++user.spamNew;
    SaveAlertCounters(*users, user);
    return sent;
}

void CSpamAlerts::SendDue(CEmailStore* store)
{
    if (!settings.Quarantine().webUI || !settings.Quarantine().alertUsers ||
        settings.Quarantine().alertUsersAgeSeconds <= 0 || !users)
        return;
    const time_t now = clock();
    // With a pass at 100 the next can run at 111. The initial zero lets the first call through.
    if (now - lastPass <= kPassSeconds)
        return;
    // Set before the query, so a failing database is not asked again for every message.
    lastPass = now;
    const int64_t interval = settings.Quarantine().alertIntervalSeconds;
    std::unique_ptr<CUserQuery> query;
    // The first bound is the latest run start that counts as old enough; the second is the latest
    // previous alert allowed, with 0 passed when no interval is set.
    if (users->QuerySpamAlertUsers(now - settings.Quarantine().alertUsersAgeSeconds,
                                   interval > 0 ? static_cast<int32_t>(now - interval) : 0, &query) != kUsersOk ||
        !query) {
        users->CloseQuery(&query);
        return;
    }
    // The record has to be filled before the query is closed. Only this one user is taken; an
    // attempt clears their spamDate, which leaves later passes to others.
    CUserRecord user(users);
    user.LoadFromQuery(*query);
    users->CloseQuery(&query);
    Send(store, user, now, -1);
}
