// The blocker process: settings and the handling of one message.
#include "mailcore/blocker/blocker.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "foundation/rules/rule_expr.h"
#include "foundation/rules/rule_kind.h"
#include "foundation/containers/sz_list.h"
#include "foundation/rules/wild_list.h"
#include "mailcore/kept_mail_store.h"
#include "mailcore/process_settings.h"
#include "message/email.h"
#include "storage/email_store.h"
#include "users/user_database.h"

#include <algorithm>
#include <cstring>

namespace {

// Decides for one message at a time which recipients may still get it, and collects the outcome in
// a BlockerVerdict that the checks share. Configure rebuilds the settings; phrase and substring
// settings with nothing usable become null pointers rather than empty lists. ProcessEmail first
// lets oversized messages and allowed senders through, then sorts the recipients, then runs the
// checks on sender, header recipients, mailer, subject, content and attachments. ApplyBlock turns
// a block into removed recipients, and SendNotice and Keep finish with the verdict as it then
// stands.
const StoreAlertText kBlockerAlert = {
    "%s Alert: Blocked store contains more than %ld blocked emails.",
    "This is an automatic notification from your installation of %s.\r\n\r\n"
    "The Blocked store contains more than %ld suspect emails.\r\n"
    "Please use the administration interface included with your installation to check these emails, and "
    "empty the store.\r\n",
    "blockedalert",
};

// A case-insensitive list whose plain patterns match anywhere.
std::unique_ptr<CWildSubList> SubSetting(CConfig& config, CXMLElement* root, const char* key)
{
    std::unique_ptr<CSZList> read = ListSetting(config, root, key);
    if (!read || read->count == 0)
        return nullptr;
    auto list = std::make_unique<CWildSubList>(read->count, 0);
    // The unique_ptr gives the list up before TakeList receives it, so it is not freed here as
    // well.
    CSZList* taken = read.release();
    list->TakeList(&taken);
    // Tested again after the hand-over, so callers get either null or a list with at least one
    // pattern.
    return list->count > 0 ? std::move(list) : nullptr;
}

// The compiled phrase list of a setting; null for an empty setting or when
// no phrase compiled. The longest phrase raises longest.
std::unique_ptr<CRuleExpr> PhraseSetting(CConfig& config, CXMLElement* root, const char* key, int32_t* longest,
                                         CEmailProcess& process)
{
    std::unique_ptr<CSZList> read = ListSetting(config, root, key);
    if (!read || read->count == 0)
        return nullptr;
    auto expression = std::make_unique<CRuleExpr>();
    CStr errors;
    // Errors do not discard the setting: they are logged, and the phrases that did compile stay in
    // use. The term count below decides whether there is anything to keep.
    if (expression->Compile(kRuleSubNoCase, read.get(), errors) != 0 && errors.length > 0)
        process.Log(kLogConfig, kLogGeneral, "Phrases of %s not used: %s", key, errors.data);
    if (expression->GetTermCount() == 0)
        return nullptr;
    // The value is only ever raised, so one variable can run through several settings: phrases of
    // 40 and then 300 bytes leave 300, in either order. It walks the list as read, so phrases that
    // failed to compile count too.
    if (longest)
        for (int32_t i = 0; i < read->count; ++i)
            if (read->items[i])
                *longest = std::max(*longest, static_cast<int32_t>(std::strlen(read->items[i])));
    return expression;
}

// The position of a choice setting's value; 0 is off.
int32_t ChoiceSetting(CConfig& config, CXMLElement* root, const char* key)
{
    // Starts at 0 so that a setting GetChoice leaves untouched is off.
    int32_t choice = 0;
    config.GetChoice(root, key, &choice);
    return choice;
}

void LogList(CEmailProcess& process, const char* format, const CWildList* list)
{
    // The format must hold exactly one %s, for the joined patterns; a null list logs nothing.
    if (!list)
        return;
    CStr joined;
    list->JoinItems(joined, ",", 0, 0);
    process.Log(kLogConfig, kLogGeneral, format, joined.data ? joined.data : "");
}

}  // namespace

void BlockerVerdict::Block(const char* reasonText, const char* adviceText)
{
    // The first block supplies the texts. A second Block() before an Allow() leaves reason and
    // advice alone, so the log names the check that blocked first.
    if (!blocked) {
        reason.Set(0, nullptr);
        reason.AppendSz(reasonText);
        advice.Set(0, nullptr);
        advice.AppendSz(adviceText);
    }
    blocked = true;
}

// Undoes the block with its texts but leaves removed and kept as they are, so recipients already
// filtered out stay recorded. A later Block() can then set a new reason.
void BlockerVerdict::Allow()
{
    blocked = false;
    reason.Set(0, nullptr);
    advice.Set(0, nullptr);
}

// The kept store is made here rather than in Configure, so GetBlockedStore has an object to ask
// from the start. userDB may be null; the automatic sender allowance tests for it.
CBlocker::CBlocker(CEmailHeaderStore& headers, CUserDatabase* userDB)
    : CEmailProcess("Blocker", "blocker"),
      userDB(userDB),
      keptStore(std::make_unique<CKeptMailStore>("blocked", "Blocked Store", kBlockerAlert, headers))
{
}

CBlocker::~CBlocker() = default;

CEmailStore* CBlocker::GetBlockedStore() const
{
    return keptStore->Get();
}

int CBlocker::Configure(CConfig* config, CXMLElement* root, int flag)
{
    // The result is 1 either way; without a configuration the previous settings stay in force.
    if (!config)
        return 1;
    if (GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    // Values are reset before they are read, here and below, so a key that has gone from the
    // configuration does not keep its value from an earlier call.
    actions = 0;
    config->GetFlags(root, ConfigKey("blocker:action"), &actions);
    adviseUser = 0;
    config->GetBool(root, ConfigKey("blocker:adviseuser"), &adviseUser);
    CStr text;
    config->GetString(root, ConfigKey("blocker:blockforward"), text);
    forwardAddress = text.data ? text.data : "";
    allowedFrom = WildListSetting(*config, root, ConfigKey("blocker:allowedfrom"));
    LogList(*this, "Allowing emails from %s", allowedFrom.get());
    autoAllowFrom = 0;
    config->GetBool(root, ConfigKey("blocker:autoallowfrom"), &autoAllowFrom);
    disallowedFrom = WildListSetting(*config, root, ConfigKey("blocker:disallowedfrom"));
    LogList(*this, "Disallowing emails from %s", disallowedFrom.get());
    senderPhrases = SubSetting(*config, root, ConfigKey("blocker:disallowphrasessender"));
    // One flag for two settings: either of them being on is enough.
    senderRequired = ChoiceSetting(*config, root, ConfigKey("blocker:senderaddressvalid")) ||
                     ChoiceSetting(*config, root, ConfigKey("blocker:senderdisclosed"));
    allowedRecipients = WildListSetting(*config, root, ConfigKey("blocker:allowedrecipients"));
    LogList(*this, "Allowing emails to %s", allowedRecipients.get());
    disallowedRecipients = WildListSetting(*config, root, ConfigKey("blocker:disallowedrecipients"));
    LogList(*this, "Disallowing emails to %s", disallowedRecipients.get());
    validRecipients = ChoiceSetting(*config, root, ConfigKey("blocker:validrecipients"));
    undisclosedRecipients = ChoiceSetting(*config, root, ConfigKey("blocker:undisclosedrecipients"));
    blockMultiple = ChoiceSetting(*config, root, ConfigKey("blocker:blockmultiplerecipients"));
    multipleLimit = 0;
    config->GetInt(root, ConfigKey("blocker:multiplerecipients"), &multipleLimit);
    mailers = ChoiceSetting(*config, root, ConfigKey("blocker:mailers"));
    allowedMailers = SubSetting(*config, root, ConfigKey("blocker:allowedmailers"));
    LogList(*this, "Allowing emails from mailers: %s", allowedMailers.get());
    disallowedMailers = SubSetting(*config, root, ConfigKey("blocker:disallowedmailers"));
    LogList(*this, "Disallowing emails from mailers: %s", disallowedMailers.get());
    requiredSubject = PhraseSetting(*config, root, ConfigKey("blocker:musthavephrasessubject"), nullptr, *this);
    allowSubject = PhraseSetting(*config, root, ConfigKey("blocker:allowphrasessubject"), nullptr, *this);
    disallowSubject = PhraseSetting(*config, root, ConfigKey("blocker:disallowphrasessubject"), nullptr, *this);
    // Shared by the three content lists below, which makes it the longest phrase among them; the
    // subject lists pass null and do not affect it.
    int32_t longest = 0;
    requiredContent = PhraseSetting(*config, root, ConfigKey("blocker:musthavephrasescontent"), &longest, *this);
    allowContent = PhraseSetting(*config, root, ConfigKey("blocker:allowphrasescontent"), &longest, *this);
    disallowContent = PhraseSetting(*config, root, ConfigKey("blocker:disallowphrasescontent"), &longest, *this);
    // At least 256, and never shorter than the longest content phrase: a longest phrase of 40
    // bytes gives 256, one of 300 gives 300.
    contentOverlap = std::max(longest, 256);
    attachmentAction = ChoiceSetting(*config, root, ConfigKey("blocker:attachments"));
    // The patterns are read only when the attachment check is on, so without this reset old ones
    // would outlive switching it off.
    attachmentMatches.reset();
    if (attachmentAction)
        attachmentMatches = WildListSetting(*config, root, ConfigKey("blocker:attachmentmatches"));
    checkMaxSize = KilobyteSetting(*config, root, ConfigKey("blocker:checkmaxsize"));
    checkMaxUpTo = KilobyteSetting(*config, root, ConfigKey("blocker:checkmaxupto"));
    int32_t alertOn = 0;
    int32_t alertAfter = 0;
    config->GetBool(root, ConfigKey("blocker:alert"), &alertOn);
    config->GetInt(root, ConfigKey("blocker:alertafter"), &alertAfter);
    keptStore->SetAlert(alertOn, alertAfter);
    if (actions & kKeep) {
        // text still holds the forward address read earlier; cleared, it cannot be mistaken for a
        // folder when the directory setting is absent.
        text.Set(0, nullptr);
        config->GetString(root, ConfigKey("directories:blockedmail"), text);
        keptStore->SetFolder(text.data);
    }
    notice.Load(*config, root, GetSectionName());
    return 1;
}

void CBlocker::RegisterCounters()
{
    // Cleared first, so that without statistics both are null, which Count accepts.
    processedCounter = blockedCounter = nullptr;
    if (CStatistics* statistics = GetStatistics()) {
        statistics->GetStat(kStatCounter, "EmailBlockerProcessed", &processedCounter);
        statistics->GetStat(kStatCounter, "EmailBlocked", &blockedCounter);
    }
}

void CBlocker::Count(CStatistic* counter)
{
    if (counter)
        counter->Add(1);
}

// Takes ownership of the message. The two early exits return it with its recipients untouched;
// otherwise Keep decides what is returned.
std::unique_ptr<CEmail> CBlocker::ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email)
{
    if (!email)
        return nullptr;
    const std::string subject = email->subjectField.Get() ? email->subjectField.Get() : "";
    // The limit itself counts as too large: with a limit of 1000, size 999 is checked and size
    // 1000 passes unchecked.
    if (email->GetSize() >= checkMaxSize) {
        Log(kLogMessage, kLogGeneral, "Blocker didn't check '%s' (%s) as it is over the maximum size for blocking",
            subject.c_str(), email->GetName());
        Count(processedCounter);
        return email;
    }
    // FindMatchSz gives a position, so 0 is a match too. This test precedes the recipient filter,
    // which means an allowed sender also reaches disallowed recipients. A message with no sender
    // address gets no allowance.
    const char* from = email->fromField.GetAddress();
    if (from && ((allowedFrom && allowedFrom->FindMatchSz(from) >= 0) ||
                 (autoAllowFrom && userDB && userDB->Routes().HasRoute(nullptr, from)))) {
        Count(processedCounter);
        return email;
    }

    BlockerVerdict verdict;
    // left is what remains after disallowed recipients are taken out, kept those on the allowed
    // list. With left 3 and kept 3 the checks are skipped; with left 3 and kept 2 they run, and a
    // block is then meant for the third alone.
    const int32_t left = FilterRecipients(email.get(), allowedRecipients.get(), disallowedRecipients.get(),
                                          verdict.removed, verdict.kept);
    bool allChecked = true;
    if (left == 0) {
        verdict.Block("no recipients after removing disallowed recipients",
                      "no recipients after removing disallowed recipients");
    } else if (static_cast<int32_t>(verdict.kept.size()) == left) {
        allChecked = false;
    }
    if (allChecked && !verdict.blocked) {
        CheckSender(email.get(), verdict);
        if (!verdict.blocked) {
            CheckHeaderRecipients(email.get(), verdict);
            if (!verdict.blocked)
                CheckMailer(email.get(), verdict);
        }
    }
    // CheckSubject stands before the blocked test on purpose of order: it also runs on a message
    // that an earlier check has blocked, with that block still in the verdict. Swapping the two
    // operands would skip it there.
    if (allChecked && CheckSubject(email.get(), verdict) && !verdict.blocked) {
        CheckContent(email.get(), verdict);
        // contentAllowed spares the message the attachment check as well.
        if (!verdict.blocked && !verdict.contentAllowed)
            CheckAttachments(email.get(), verdict);
    }

    if (verdict.blocked) {
        ApplyBlock(email.get(), verdict);
    } else if (verdict.removed.count > 0) {
        // Set directly rather than through Block(), because blocked has to stay false: the message
        // goes on to its remaining recipients.
        verdict.reason.Set(0, nullptr);
        verdict.reason.AppendSz("email blocked for disallowed recipients");
        verdict.advice.Set(0, nullptr);
        verdict.advice.AppendSz("email blocked for disallowed recipients");
        CStr names;
        for (int32_t i = 0; i < verdict.removed.count; ++i) {
            const CEmailAddress* address = verdict.removed.items[i];
            const char* name = address->GetDisplayName();
            // A display name that merely repeats the address is left out, so the address is not
            // printed twice.
            if (name && *name && std::strcmp(name, address->GetAddress()) != 0)
                names.AppendFormat("\"%s\" <%s>, ", name, address->GetAddress());
            else
                names.AppendFormat("<%s>, ", address->GetAddress());
        }
        if (GetLog() && GetLog()->GetLevel() >= kLogFull)
            Log(kLogMessage, kLogFull, "Blocker blocked '%s' (%s) for %s as they are disallowed recipients",
                subject.c_str(), email->GetName(), names.data ? names.data : "");
        else
            Log(kLogMessage, kLogVerbose, "Blocker blocked '%s' (%s) for some disallowed recipients",
                subject.c_str(), email->GetName());
        // ApplyBlock does its own counting in the other branch, so a message raises this counter
        // at most once.
        Count(blockedCounter);
        verdict.changed = true;
        email->SetMeta("blocker", "blocked");
    } else {
        Log(kLogMessage, kLogVerbose, "Blocker allowed '%s' (%s)", subject.c_str(), email->GetName());
    }

    // Must come before Keep, which the message is moved into; afterwards email is null.
    SendNotice(workStore, email.get(), verdict);
    // The early exits count for themselves, so every message that is not null is counted once.
    Count(processedCounter);
    return Keep(workStore, std::move(email), verdict);
}

void CBlocker::ApplyBlock(CEmail* email, BlockerVerdict& verdict)
{
    const std::string subject = email->subjectField.Get() ? email->subjectField.Get() : "";
    email->SetMeta("blocker", "blocked");
    Count(blockedCounter);
    verdict.changed = true;
    // Nobody is on the allowed list, so the empty list passed here takes out all recipients and
    // blocked stays true for the whole message.
    if (verdict.kept.empty()) {
        RemoveRecipientsNotIn(email, {}, verdict.blockedFor);
        Log(kLogMessage, kLogFull, "Blocker blocked '%s' (%s) because %s", subject.c_str(), email->GetName(),
            verdict.reason.data ? verdict.reason.data : "");
        return;
    }
    // A result of 0 leaves the message blocked as a whole, although kept was not empty.
    if (RemoveRecipientsNotIn(email, verdict.kept, verdict.blockedFor) == 0) {
        Log(kLogMessage, kLogVerbose, "Blocker blocked '%s' (%s) because %s", subject.c_str(), email->GetName(),
            verdict.reason.data ? verdict.reason.data : "");
        return;
    }
    // The block now covers just the recipients taken out, so SendNotice and Keep see a message
    // that is not blocked as a whole. The changed flag, the reason and the "blocked" mark on the
    // message remain.
    verdict.blocked = false;
    Log(kLogMessage, kLogVerbose,
        "Blocker blocked '%s' (%s) for all recipients except those on the Allowed Recipients list because %s",
        subject.c_str(), email->GetName(), verdict.reason.data ? verdict.reason.data : "");
}
