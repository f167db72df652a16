// The spam blocker's alerts to users about their quarantine: the counting of
// new spam as messages are filed, the alert mail, and the periodic pass.
#include "spam/spam_alert.h"

#include "core/logs/log.h"
#include "foundation/codecs/base64.h"
#include "foundation/codecs/quoted_printable.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/file_data.h"
#include "mailcore/pipeline/generated_email.h"
#include "mailcore/store_alert.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/html_markup.h"
#include "message/local_domains.h"
#include "message/mail_address.h"
#include "message/mime_transfer_encoding.h"
#include "message/store_email.h"
#include "spam/spam_blocker.h"
#include "spam/spam_settings_page.h"
#include "storage/email_header_store.h"
#include "storage/email_store.h"
#include "users/user_database.h"
#include "users/user_query.h"
#include "users/user_record.h"
#include "users/users_result.h"
#include "webbase/http_interface.h"
#include "webbase/page_template.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kAlertHourSeconds = 3600;
// The most messages the periodic pass counts to find that a user has any.
constexpr int32_t kDueAlertCountLimit = 10;

// Writes the user's counters.
void SaveAlertCounters(CUserDatabase& users, CUserRecord& user)
{
    user.SetModified(true);
    users.SaveUser(&user, true, false);
}

}  // namespace

std::string SpamAlertSubject(const std::string& body, const char* product, int32_t threshold, int64_t listed,
                             int64_t ageSeconds)
{
    CStr title;
    const CStr text(static_cast<int32_t>(body.size()), body.data());
    if (GetHTMLTitle(text, 1, title) && title.data && *title.data)
        return title.data;
    CStr subject;
    if (threshold != -1 && listed >= threshold - 1)
        subject.Format("%s Alert: Your spam store contains more than %ld suspect emails.", product,
                       static_cast<long>(listed));
    else if (ageSeconds >= kAlertHourSeconds)
        subject.Format("%s Alert: Your spam store contains emails from more than %ld hours ago.", product,
                       static_cast<long>(ageSeconds / kAlertHourSeconds));
    else
        subject.Format("%s Alert: Your spam store contains emails requiring review.", product);
    return subject.data ? subject.data : "";
}

std::string SpamAlertNotice(const char* product, int32_t threshold, const std::string& link, const char* userName,
                            bool firstAlert)
{
    CStr notice;
    notice.Format("This is an automatic notification from the installation of %s.\r\n\r\nYour spam store contains "
                  "more than %ld new suspect emails.\r\nPlease click the link below to check these emails, and empty "
                  "the store.\r\n",
                  product, static_cast<long>(threshold));
    notice.AppendSz(link.c_str());
    notice.AppendSz("\r\n");
    if (firstAlert)
        notice.AppendFormat("Your login username is: %s\r\n", userName);
    else
        notice.AppendSz("Please use the login details you were sent previously, or, follow the link above and "
                        "request to be readvised of your login");
    return notice.data ? notice.data : "";
}

void SetSpamAlertBody(CEmail& alert, const std::string& body, const std::string& notice)
{
    if (strcasestr(body.c_str(), "<HTML")) {
        CStr encoded;
        CQPCodec::Instance().Encode(static_cast<int32_t>(body.size()), body.data(), encoded);
        alert.contentType.Set("text/html; charset=\"iso-8859-1\"");
        alert.transferEncoding.SetKind(kTransferQuotedPrintable);
        alert.SetBodyText(encoded);
        for (const char* image : kSpamAlertImages) {
            const std::string path = std::string(kSpamAlertImageFolder) + image;
            std::unique_ptr<CStr> bytes(ReadFileData(path.c_str(), nullptr, nullptr));
            if (!bytes || bytes->length <= 0)
                continue;
            CStr data;
            Base64Encode(std::string_view(bytes->data, static_cast<size_t>(bytes->length)), data, 1);
            alert.AddAttachment("image/gif", "base64", image, data, image, nullptr);
        }
        return;
    }
    const bool plain = !body.empty();
    CStr text(plain ? body.c_str() : notice.c_str());
    alert.contentType.Set(plain ? "text/plain; charset=\"iso-8859-1\"" : "text/plain; charset=us-ascii");
    alert.transferEncoding.SetKind(plain ? kTransfer8bit : kTransfer7bit);
    alert.SetBodyText(text);
}

int CSpamBlocker::OnSpamStored(CEmailStore* store, CEmail& email, bool deleted)
{
    if (!settings.webUI)
        return 0;
    int result = 0;
    CLocalDomains* locals = GetLocalDomains();
    if (settings.alertUsers && userDB && locals) {
        const time_t now = clock();
        std::vector<std::string> counted;
        for (const std::string& recipient : email.envelope.Recipients()) {
            const size_t at = AddressAt(recipient);
            if (at == std::string::npos || !locals->Contains(recipient.c_str() + at + 1))
                continue;
            std::unique_ptr<CUserRecord> user =
                userDB->FindRecordByPattern(recipient.c_str(), true, true, kUserReviewsSpam);
            // A user with several of the recipients counts the message once.
            if (!user || std::find(counted.begin(), counted.end(), user->GetName()) != counted.end())
                continue;
            counted.emplace_back(user->GetName());
            if (user->spamDate == 0)
                user->spamDate = static_cast<int32_t>(now);
            ++user->spamNew;
            ++user->spamCount;
            const int32_t after = settings.alertUsersAfter;
            if (settings.alertIntervalSeconds > 0 ? user->spamNew >= after : user->spamNew == after)
                result = SendSpamAlert(store, *user, now, after);
            SaveAlertCounters(*userDB, *user);
        }
    }
    if (settings.challenge && !deleted)
        challenge.SendChallenge(store, email);
    return result;
}

int CSpamBlocker::SendSpamAlert(CEmailStore* store, CUserRecord& user, time_t now, int32_t threshold)
{
    if (!userDB)
        return 0;
    if (settings.alertIntervalSeconds > 0 && now < user.spamAlerts + settings.alertIntervalSeconds)
        return 0;
    std::vector<std::string> addressList;
    userDB->GetUserAddresses(user.userId, &addressList, false, true, true);
    CSZList addresses;
    for (const std::string& address : addressList)
        addresses.AddCopy(address.c_str());
    int64_t count = 0;
    CEmailStore* junkStore = quarantine.GetJunkStore();
    if (!junkStore || addresses.count == 0 ||
        junkStore->CountHeaders(kHeaderLive, &addresses, threshold == -1 ? kDueAlertCountLimit : threshold, &count) !=
            kEmailStoreOk ||
        count <= 0) {
        user.spamNew = static_cast<int32_t>(std::max<int64_t>(count, 0));
        SaveAlertCounters(*userDB, user);
        return 0;
    }

    // The list of the alert template, its link logging the user in for a
    // while; a template that cannot be read leaves the plain notice.
    CHTTPInterface* server = quarantinePage ? quarantinePage->Server() : nullptr;
    const std::string loginValue = server ? server->MakeLoginValue(user.GetName()) : std::string();
    const std::string link = quarantinePage ? quarantinePage->LinkFor(loginValue) : std::string();
    CStr rendered;
    int64_t listed = count;
    if (quarantinePage) {
        if (!alertTemplate)
            alertTemplate = std::make_unique<CPageTemplate>(CWebSpamSettingsPage::kAlertTemplate, true);
        PageTokenContext context(nullptr, nullptr, &user);
        const int32_t rows = quarantinePage->RenderSpamList(context, &user, *alertTemplate, "", threshold,
                                                            settings.alertUsersAgeSeconds, rendered, loginValue);
        if (rows >= 0)
            listed = rows;
    }
    if (threshold != -1 && listed < threshold) {
        user.spamNew = static_cast<int32_t>(listed);
        SaveAlertCounters(*userDB, user);
        return 0;
    }

    int sent = 0;
    if (link.empty()) {
        Log(kLogWarning, kLogCritical,
            "Cannot send alerts to users about spam until a URL is confgured for the web interface");
    } else {
        const int64_t hours = user.spamDate > 0 ? (now - user.spamDate) / kAlertHourSeconds : 0;
        if (hours >= 1)
            Log(kLogMessage, kLogFull, "Sending spam alert to user %s (%ld emails, %ld hours old)", user.GetName(),
                static_cast<long>(listed), static_cast<long>(hours));
        else
            Log(kLogMessage, kLogFull, "Sending spam alert to user %s (%ld emails)", user.GetName(),
                static_cast<long>(listed));
        if (std::unique_ptr<CStoreEmail> alert = NewGeneratedEmail(*this)) {
            const char* product = AlertProductName();
            CStr line;
            const CSZList* administrators = GetAdminAddresses();
            const char* administrator =
                administrators && administrators->count > 0 ? administrators->GetItem(0) : nullptr;
            if (administrator && *administrator) {
                alert->SetSender(administrator);
                line.Format("\"%s\" <%s>", product, administrator);
            } else {
                line.Format("\"%s\" <>", product);
            }
            alert->SetFrom(line.data);
            const std::string body(rendered.data ? rendered.data : "", static_cast<size_t>(rendered.length));
            alert->SetSubject(SpamAlertSubject(body, product, threshold, listed, settings.alertUsersAgeSeconds).c_str());
            SetSpamAlertBody(*alert, body,
                             SpamAlertNotice(product, settings.alertUsersAfter, link, user.GetName(),
                                             user.spamCount == user.spamNew));
            alert->SetDate(now);
            const char* display = user.GetSetting("d");
            CStr to;
            QuoteDisplayName(display && *display ? display : user.GetName(), to);
            to.AppendFormat(" <%s>", user.email.c_str());
            alert->AddToText(to.data);
            alert->toField.SetChanged();
            alert->AddRecipient(user.email.c_str());
            alert->SetMeta("systype", "junkalert");
            alert->SetHeader("X-TWK-AutoGenerated:", GetSectionName());
            alert->SetHeader("X-TWK-Type:", "SpamAlert");
            alert->SetModified(1);
            if (SubmitGeneratedEmail(*this, store, alert.get())) {
                user.spamAlerts = static_cast<int32_t>(now);
                sent = 1;
            }
        }
    }
    // Every attempt ends the run of new spam.
    user.spamDate = 0;
    ++user.spamNew;
    SaveAlertCounters(*userDB, user);
    return sent;
}

void CSpamBlocker::SendDueSpamAlerts(CEmailStore* store)
{
    if (!settings.webUI || !settings.alertUsers || settings.alertUsersAgeSeconds <= 0 || !userDB)
        return;
    const time_t now = clock();
    if (now - lastAlertPass <= kAlertPassSeconds)
        return;
    lastAlertPass = now;
    const int64_t interval = settings.alertIntervalSeconds;
    std::unique_ptr<CUserQuery> query;
    if (userDB->QuerySpamAlertUsers(now - settings.alertUsersAgeSeconds,
                                    interval > 0 ? static_cast<int32_t>(now - interval) : 0, &query) != kUsersOk ||
        !query) {
        userDB->CloseQuery(&query);
        return;
    }
    CUserRecord user(userDB);
    user.LoadFromQuery(*query);
    userDB->CloseQuery(&query);
    SendSpamAlert(store, user, now, -1);
}
