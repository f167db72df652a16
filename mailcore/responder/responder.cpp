/*
 * Answers mail on behalf of its recipients, and may take them out of the envelope or add other
 * destinations. Configure must first run with a config, as it creates the history and the table of
 * system responders. ProcessEmail passes over automatic messages, then offers each envelope
 * recipient to RespondForUser and, if that declines, to RespondForSystem; both ask MayRespond
 * before SendResponse builds and submits the reply. A removal inside them steps the loop's index
 * back, while reroute destinations are collected and added after the loop. The history is written
 * on reconfiguration, at intervals during processing and on Stop.
 */
#include "mailcore/responder/responder.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/markup_escape.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/files/atomic_file.h"
#include "foundation/time/date_parse.h"
#include "foundation/rules/wild_list.h"
#include "mailcore/destination_set.h"
#include "mailcore/pipeline/generated_email.h"
#include "mailcore/local_address_table.h"
#include "mailcore/recipient_removal.h"
#include "mailcore/rules/rule_result.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/email_report_detection.h"
#include "message/local_domains.h"
#include "message/store_email.h"
#include "storage/email_store.h"
#include "users/user_database.h"
#include "users/users_result.h"
#include "mailcore/responder/user_responders_page.h"
#include "webbase/web_page.h"
#include "webbase/web_page_host.h"
#include "foundation/time/date_text.h"
#include "foundation/text/quoting.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace {

constexpr uint32_t kHistoryBuckets = 512;

// A user setting read as a switch: a number other than 0, or a text
// beginning with "y", "true" or "on" (any case).
bool SettingIsOn(const char* value)
{
    if (!value || !*value)
        return false;
    // A leading digit or minus sign leaves the decision to atol alone: "-1" is on, "0" and "0 yes"
    // are off. The cast is needed because isdigit is undefined for negative char values.
    if (std::isdigit(static_cast<unsigned char>(*value)) || *value == '-')
        return std::atol(value) != 0;
    return strncasecmp(value, "y", 1) == 0 || strncasecmp(value, "true", 4) == 0 || strncasecmp(value, "on", 2) == 0;
}

// The decoded subject with runs of blanks squeezed, for log lines.
std::string LoggedSubject(CEmail& email)
{
    const char* text = email.subjectField.GetText(nullptr);
    std::string squeezed;
    for (const char* p = text ? text : ""; *p; ++p) {
        const bool blank = *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n';
        // Leading blanks vanish and a run inside becomes one space, so "  a \t b" gives "a b"; a
        // run at the end still leaves one space. Line breaks count as blanks, which keeps the log
        // entry on one line.
        if (blank && (squeezed.empty() || squeezed.back() == ' '))
            continue;
        squeezed.push_back(blank ? ' ' : *p);
    }
    return squeezed;
}

// The date form of responses ("Thu, 17 Jun 2003"), or "<unspecified>" for 0.
std::string ResponseDate(int64_t time)
{
    if (time == 0)
        return "<unspecified>";
    CStr text;
    AppendDate(text, time, 1);
    return text.data ? text.data : "";
}

// One value with its two spellings in a template, such as $subject$ and <subject>.
struct Placeholder {
    const char* dollar;
    const char* angle;
    std::string value;
};

// Replaces the placeholders in text, in order; in HTML the values are
// written with their special characters as entities.
void FillPlaceholders(CStr& text, const std::vector<Placeholder>& placeholders, bool html)
{
    for (const Placeholder& placeholder : placeholders) {
        CStr value;
        if (html)
            AppendEscaped(value, placeholder.value, kEscapeHtmlAttribute);
        else
            value.AppendRaw(static_cast<int32_t>(placeholder.value.size()), placeholder.value.data());
        // A value without a buffer becomes "", so its placeholder is removed from the text instead
        // of being left visible.
        const char* replacement = value.data ? value.data : "";
        text.ReplaceAllSz(static_cast<int32_t>(std::strlen(placeholder.dollar)), placeholder.dollar, replacement,
                          nullptr);
        text.ReplaceAllSz(static_cast<int32_t>(std::strlen(placeholder.angle)), placeholder.angle, replacement,
                          nullptr);
    }
}

}  // namespace

CResponder::CResponder(CUserDatabase* userDB, CWebPageHost* webPages)
    : CEmailProcess("Responder", "responder"), userDB_(userDB), webPages_(webPages)
{
    runOnSubmitted = 1;
}

CResponder::~CResponder() = default;

int CResponder::Configure(CConfig* config, CXMLElement* root, int flag)
{
    // The base class is configured even when config is null; the responder's own settings then
    // stay as they were.
    int result = CEmailProcess::Configure(config, root, flag);
    if (config && GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    if (!config)
        return result;
    config->GetBool(root, ConfigKey("responder:userrespondersenable"), &userRespondersEnabled);
    // The stored page pointer keeps later configurations from adding the page a second time.
    if (userRespondersEnabled && webPages_ && !userRespondersPage_) {
        // The users' own out-of-office page; a visitor gets the login form.
        auto page = std::make_unique<CUserRespondersPage>(kUserRespondersPage, userDB_, CWebPage::kLoginTemplate,
                                                          kUserRespondersTemplate);
        page->AddStaticFolders();
        userRespondersPage_ = webPages_->AddPage(std::move(page));
    }
    CStr text, html;
    config->GetString(root, ConfigKey("responder:defaultresponse"), text);
    config->GetString(root, ConfigKey("responder:defaultresponsehtml"), html);
    defaultResponse.SetText(text.data, html.data, kResponseTextCharset);
    // Emptied before the read so that no subject from an earlier configuration can carry over.
    defaultResponse.subject.Set(0, nullptr);
    config->GetString(root, ConfigKey("responder:defaultresponsesubject"), defaultResponse.subject);
    config->GetInt(root, ConfigKey("responder:defaultresponseperiod"), &periodHours);
    // Only the first configuration creates the history and loads the file; doing so again would
    // discard answers recorded since the last write. Later ones save instead, and must do so after
    // periodHours is read, because WriteHistory derives its cutoff from it.
    if (!configured_) {
        history = std::make_unique<CWordTable>(kHistoryBuckets);
        ReadHistory();
        lastHistoryWrite_ = clock();
        configured_ = true;
    } else {
        WriteHistory();
    }
    defaultDestination.Set(0, nullptr);
    config->GetString(root, ConfigKey("responder:defaultdestination"), defaultDestination);

    // The table is rebuilt from nothing. Records are read from 0 upwards and the first one that
    // Load turns down ends the list, so the numbering must have no gaps. With no record at all the
    // table stays null, which ProcessEmail, RespondForSystem and AddLocalAddresses test for.
    table.reset();
    for (int32_t record = 0;; ++record) {
        auto entry = std::make_unique<CResponderEntry>();
        if (entry->Load(record, *config, root, GetLog()) == 0)
            break;
        if (!table)
            table = std::make_unique<CResponderTable>();
        table->AddWithAliases(std::move(entry));
    }
    return result;
}

void CResponder::Stop()
{
    WriteHistory();
}

void CResponder::ReadHistory()
{
    std::ifstream file(historyPath, std::ios::binary);
    // A file that cannot be opened, as on a first start, leaves the history empty.
    if (!file)
        return;
    std::ostringstream read;
    read << file.rdbuf();
    const std::string bytes = read.str();
    CStr text(static_cast<int32_t>(bytes.size()), bytes.data());
    history->ParseText(text, 0, -1, -1);
}

int CResponder::WriteHistory()
{
    if (!history)
        return 0;
    // Stamped before anything is written, so ProcessEmail waits a full interval again even when
    // there is nothing to save or the write fails.
    lastHistoryWrite_ = clock();
    const int64_t hour = clock() / 3600;
    // Counts in the history are hours, not occurrences. With a period of 24 and the current hour
    // 1000, entries from before hour 952 are left out; a negative cutoff is raised to 0.
    const int64_t oldest = hour - 2 * static_cast<int64_t>(periodHours);
    CStr text;
    history->WriteText(text, static_cast<int32_t>(oldest < 0 ? 0 : oldest), 1);
    // With no entry to save, the existing file is left untouched.
    if (text.length == 0)
        return 0;
    // The temporary name is built from the last path component: "./data/responses.dat" gives
    // "responses.dat.new".
    const size_t slash = historyPath.rfind('/');
    const std::string name = slash == std::string::npos ? historyPath : historyPath.substr(slash + 1);
    return WriteFileAtomic(historyPath, std::string_view(text.data, static_cast<size_t>(text.length)), 0644,
                           kAtomicSyncAll, name + ".new")
               ? 1
               : 0;
}

void CResponder::AddLocalAddresses(CLocalAddressTable* addresses)
{
    if (!addresses || !table)
        return;
    for (const auto& entry : table->Entries())
        if (entry->enabled)
            addresses->Add(entry->name.data, kLocalResponder);
}

std::string CResponder::SenderOf(CEmail& email)
{
    const CEmailAddress* sender = email.envelope.GetSender();
    const char* address = sender ? sender->GetAddress() : nullptr;
    return address ? address : "";
}

// The tests run in order and the first that applies supplies the reason for the log. The null
// sender comes last, so a delivery report without a sender is still logged as a report.
const char* CResponder::AutomaticKind(CEmail& email)
{
    if (IsNDR(email, kNDRLoose))
        return "non delivery report";
    if (email.IsAutoReply(kAutoReplySubmitted | kAutoReplyPrecedence | kAutoReplySuppress))
        return "automatic response";
    if (email.IsAutoGenerated())
        return "automatically generated";
    if (IsOutOfOffice(email))
        return "out of office response";
    if (SenderOf(email).empty())
        return "null sender";
    return nullptr;
}

// Checks and records in one step: a result of 1 has already stored the current hour, so call it
// only when a response is about to be sent. A second call for the same pair in that hour gives 0
// unless periodHours is negative. Without a history the answer is 1 and nothing is recorded.
int CResponder::MayRespond(CEmail& email, const char* recipient)
{
    if (!recipient || !*recipient)
        return 0;
    if (!history)
        return 1;
    const std::string sender = SenderOf(email);
    if (sender.empty())
        return 0;
    const std::string key = AsciiLowerCopy(sender + ">" + recipient);
    const int64_t hour = clock() / 3600;
    uint32_t bucket = 0;
    CWordTable::Entry* entry = history->FindEntry(key.c_str(), &bucket);
    if (!entry) {
        history->AddWord(key.c_str(), static_cast<int32_t>(hour));
        return 1;
    }
    const int64_t last = entry->Count();
    // Whole hours are compared, and strictly more than the period must have passed. With a period
    // of 24 and a last answer in hour 100, hour 124 is still refused and hour 125 is answered,
    // which moves the entry to 125.
    if (periodHours < hour - last) {
        history->SetEntryCount(entry, static_cast<int32_t>(hour));
        return 1;
    }
    CStr when;
    // The stored hour is turned back into seconds, so the logged time is the start of that hour
    // and not the exact moment of the answer.
    SetDateTime(when, last * 3600, 1, 0);
    Log(kLogMessage, kLogDebug, "Email '%s' not responded to, <%s> already sent response to sender <%s> at %s",
        LoggedSubject(email).c_str(), recipient, sender.c_str(), when.data ? when.data : "");
    return 0;
}

// Builds the reply in full before submitting it. The template is const and shared between
// messages, so subject and texts are copied before the placeholders are filled in place. The reply
// stays owned here and is freed on every return.
void CResponder::SendResponse(CEmailStore* store, CEmail& email, const CMessageTemplate& response,
                              const char* recipient, bool reroute, const char* destination, int64_t start,
                              int64_t end, const std::string& matched)
{
    std::unique_ptr<CStoreEmail> reply = NewGeneratedEmail(*this);
    if (!reply)
        return;
    CStr from;
    // The reply comes from the address the message was sent to, not from the system responder's
    // name, which may be a pattern.
    from.Format("<%s>", recipient);
    reply->SetFrom(from.data);
    reply->SetHeader("X-TWK-AutoGenerated:", GetSectionName());
    reply->SetAutoReplyHeaders();

    const char* receivedSubject = email.subjectField.Get();
    const std::vector<Placeholder> placeholders = {
        {"$recipient$", "<recipient>", recipient},
        {"$reroutedestination$", "<reroutedestination>",
         reroute && destination && *destination ? destination : "another address"},
        {"$subject$", "<subject>", receivedSubject ? receivedSubject : ""},
        {"$date$", "<date>", ResponseDate(email.GetDate(true))},
        {"$startdate$", "<startdate>", ResponseDate(start)},
        {"$enddate$", "<enddate>", ResponseDate(end)},
    };
    // A configured subject replaces the received one entirely; otherwise "Hello" is answered with
    // "Re: Hello".
    if (response.subject.length > 0) {
        CStr subject(response.subject.length, response.subject.data);
        FillPlaceholders(subject, placeholders, false);
        reply->subjectField.Set(subject.data);
    } else {
        CStr subject;
        subject.Format("Re: %s", receivedSubject ? receivedSubject : "");
        reply->subjectField.Set(subject.data);
    }
    CStr plain(response.plainText.length, response.plainText.data);
    // Unquoting comes before filling, so it affects only the configured text and never the
    // inserted values, such as a received subject with quotes in it.
    Unquote(plain);
    FillPlaceholders(plain, placeholders, false);
    if (response.htmlText.length == 0) {
        reply->contentType.SetKind(kMimeTextPlain);
        reply->transferEncoding.SetKind(kTransfer7bit);
        reply->SetBodyText(plain);
    } else {
        CStr html(response.htmlText.length, response.htmlText.data);
        Unquote(html);
        FillPlaceholders(html, placeholders, true);
        // The plain text must be added first: in multipart/alternative the later part is the
        // preferred one, so mail readers that can show HTML choose it.
        reply->AddPartOfKind(kMimeTextPlain, kTransfer7bit, plain.data ? plain.data : "", nullptr,
                             kMultipartAlternative);
        CMimePart* htmlPart = nullptr;
        reply->AddPart("text/html", "7bit", html.data ? html.data : "", &htmlPart, kMultipartAlternative);
        // The template's items go with the HTML part, so they are skipped when no such part came
        // back.
        if (htmlPart)
            response.AttachItems(*htmlPart);
    }

    const std::string sender = SenderOf(email);
    if (sender.empty()) {
        Log(kLogMessage, kLogGeneral, "Email doesn't have sender or from address. Cannot send responder.");
        return;
    }
    reply->toField.AddText(sender.c_str());
    reply->toField.SetChanged();
    reply->envelope.AddRecipient(sender.c_str());
    CLog* log = GetLog();
    // Above log level 4 the entry also names the recipient and the responder that matched.
    if (log && log->GetLevel() > 4 && log->Passes(kLogMessage, kLogGeneral))
        Log(kLogMessage, kLogGeneral, "Sending responder for recipient '%s' to '%s' (%s matched)", recipient,
            sender.c_str(), matched.c_str());
    else
        Log(kLogMessage, kLogGeneral, "Sending responder to '%s'", sender.c_str());
    SubmitGeneratedEmail(*this, store, reply.get());
}

bool CResponder::RespondForUser(CEmailStore* store, CEmail& email, int32_t& index, const std::string& recipient,
                                CMessageTemplate& working)
{
    const size_t at = AddressAt(recipient);
    CLocalDomains* domains = GetLocalDomains();
    if (!userRespondersEnabled || !userDB_ || at == std::string::npos || !domains ||
        !domains->Contains(recipient.c_str() + at + 1))
        return false;
    CUser* found = nullptr;
    // A user handed back belongs to this method whatever the result code says, hence the delete on
    // the failing path.
    if (userDB_->FindUserByPattern(recipient.c_str(), &found, true, false, 0) != kUsersOk || !found) {
        delete found;
        return false;
    }
    std::unique_ptr<CUser> user(found);
    // Each setting copied at once: the record may answer from one buffer.
    auto setting = [&user](const char* name) {
        const char* value = user->GetSetting(name);
        return std::string(value ? value : "");
    };
    const std::string respond = setting("respond");
    // The value must begin with exactly "Respond", in this case. The same text is searched for
    // "Deliver" further down, so "RespondDeliver" answers and also keeps the recipient.
    if (respond.compare(0, 7, "Respond") != 0)
        return false;
    int64_t start = ParseDateString(setting("respondstart").c_str());
    int64_t end = ParseDateString(setting("respondend").c_str());
    // Dates given in the wrong order are swapped. Equal dates mean one day: the end becomes the
    // start plus 86400 seconds. An end of 0 is left open.
    if (end != 0 && end < start)
        std::swap(start, end);
    if (end == start && start != 0)
        end = start + 86400;
    const int64_t now = clock();
    // The range restricts answers only when "responddate" is on, and a bound of 0 leaves that side
    // open. With the switch off the dates still reach the placeholders.
    if (SettingIsOn(setting("responddate").c_str()) && ((start != 0 && now < start) || (end != 0 && now > end)))
        return false;
    CMessageTemplate userTemplate;
    userTemplate.subject.AppendSz(setting("respondsubj").c_str());
    userTemplate.SetText(setting("respondtext").c_str(), nullptr, kResponseTextCharset);
    // Must stay close to its use: working is valid only while userTemplate lives, so it may not be
    // read after this method returns.
    working.CopyFrom(userTemplate);
    if (MayRespond(email, recipient.c_str()))
        SendResponse(store, email, working, recipient.c_str(), false, nullptr, start, end,
                     "User Responder '" + std::string(user->GetName()) + "'");
    // Runs even when MayRespond refused: a sender answered earlier still has the message withheld
    // from this recipient. Stepping index back makes up for the caller's increment: when b is
    // removed from a, b, c at index 1, c moves to 1 and is visited next.
    if (!strcasestr(respond.c_str(), "Deliver") && RemoveRecipientAddress(email, recipient.c_str(), false))
        --index;
    return true;
}

bool CResponder::RespondForSystem(CEmailStore* store, CEmail& email, int32_t& index, const std::string& recipient,
                                  CMessageTemplate& working, CDestinationSet& destinations)
{
    CResponderEntry* entry = table ? table->Find(recipient.c_str()) : nullptr;
    if (!entry || !entry->enabled)
        return false;
    bool reroute = entry->defaultReroute != 0;
    bool send = entry->sendResponse != 0;
    // The entry's own destination takes precedence over the section's default.
    std::string destination =
        entry->defaultDestination.length > 0 ? entry->defaultDestination.data
                                             : (defaultDestination.data ? defaultDestination.data : "");
    int64_t start = 0, end = 0;
    working.CopyFrom(entry->defaultResponse);
    bool ruleMatched = false;
    // There is no break, so each matching rule overwrites the one before and the last match
    // decides. An empty destination in a rule falls back to the entry's, not to the section's.
    for (const auto& rule : entry->rules) {
        if (rule->Match(email) != kRuleMatched)
            continue;
        reroute = rule->reroute != 0;
        send = rule->sendResponse != 0;
        working.CopyFrom(rule->response);
        destination = rule->destination.length > 0
                          ? rule->destination.data
                          : (entry->defaultDestination.data ? entry->defaultDestination.data : "");
        // The range is kept only to fill the start and end date placeholders.
        const CRuleDateRange* range = rule->DateRange();
        start = range ? range->start : 0;
        end = range ? range->end : 0;
        ruleMatched = true;
    }
    // Counts as handled, but the recipient stays and nothing is sent or rerouted.
    if (entry->respondOnRulesOnly && !ruleMatched)
        return true;
    // The texts are tested before MayRespond, since asking it would record an answer that is never
    // sent.
    if (send && (working.plainText.length > 0 || working.htmlText.length > 0) &&
        MayRespond(email, recipient.c_str()))
        SendResponse(store, email, working, recipient.c_str(), reroute, destination.c_str(), start, end,
                     "System Responder '" + std::string(entry->name.data) + "'");
    if (!entry->sendToRecipient && RemoveRecipientAddress(email, recipient.c_str(), false))
        --index;
    // Rerouting does not depend on a response having been sent, so repeated messages within the
    // period are still redirected.
    if (reroute && !destination.empty())
        destinations.Add(destination.c_str());
    return true;
}

std::unique_ptr<CEmail> CResponder::ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email)
{
    if (!email)
        return nullptr;
    // Messages carrying a systype value pass through unchanged.
    const char* systype = email->metaValues.Get("systype");
    if (systype && *systype)
        return email;
    if (!table && (!userRespondersEnabled || !userDB_))
        return email;
    // Placed before the check for automatic mail, so that such messages also trigger the periodic
    // write.
    if (clock() - lastHistoryWrite_ >= kHistoryWriteInterval)
        WriteHistory();
    if (const char* kind = AutomaticKind(*email)) {
        Log(kLogMessage, kLogDebug, "Email '%s' not responded to, detected as %s", LoggedSubject(*email).c_str(), kind);
        return email;
    }
    CDestinationSet destinations;
    bool handled = false;
    for (int32_t i = 0; i < email->envelope.GetRecipientCount(); ++i) {
        const std::string recipient = email->envelope.GetRecipient(i) ? email->envelope.GetRecipient(i) : "";
        CMessageTemplate working;
        working.CopyFrom(defaultResponse);
        // The short circuit gives a user's own responder precedence; the system responder is asked
        // only when it declined. Either may lower i, so the count is read afresh on each turn.
        if (RespondForUser(workStore, *email, i, recipient, working) ||
            RespondForSystem(workStore, *email, i, recipient, working, destinations))
            handled = true;
    }
    if (!handled)
        return email;
    // Added only after the loop, which would otherwise visit the new addresses and could answer
    // for them too.
    for (const std::string& destination : destinations.Names()) {
        CEmailAddress address(destination.c_str(), nullptr);
        if (address.GetAddress() && *address.GetAddress())
            email->envelope.AddRecipient(address.GetAddress());
    }
    email->SetModified(1);
    if (email->envelope.GetRecipientCount() > 0)
        return email;
    Log(kLogWarning, kLogDebug, "Email '%s' responded to and no further delivery configured, deleted",
        LoggedSubject(*email).c_str());
    // Delete is given a plain pointer; the object itself is freed by the unique_ptr on return.
    if (workStore)
        workStore->Delete(email.get());
    return nullptr;
}
