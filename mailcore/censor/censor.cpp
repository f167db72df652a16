// The censor process: settings and the handling of one message.
#include "mailcore/censor/censor.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "foundation/codecs/encoded_word.h"
#include "foundation/containers/sz_list.h"
#include "foundation/rules/wild_list.h"
#include "mailcore/kept_mail_store.h"
#include "mailcore/phrase_list.h"
#include "mailcore/phrase_masker.h"
#include "mailcore/process_settings.h"
#include "message/email.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "mailcore/mailcore_result.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Both texts take %s before %ld, so a reworded text has to keep the two in that order.
const StoreAlertText kCensorAlert = {
    "%s Alert: Censored store contains more than %ld censored emails.",
    "This is an automatic notification from your installation of %s.\r\n\r\n"
    "The Censor store contains more than %ld censored emails.\r\n"
    "Please use the administration interface included with your installation to check these emails, and "
    "empty the store.\r\n",
    "junkalert",
};

// A phrase list from a list setting; null when the setting is empty.
std::unique_ptr<CPhraseList> ReadPhrases(CConfig& config, CXMLElement* root, const char* key)
{
    // Null stands for no phrases; ProcessEmail tests for it before each check.
    std::unique_ptr<CSZList> list = ListSetting(config, root, key);
    return list ? CPhraseList::Take(*list) : nullptr;
}

}  // namespace

CCensor::CCensor(CEmailHeaderStore& headers)
    : CEmailProcess("Censor", "censor"),
      keptStore(std::make_unique<CKeptMailStore>("censored", "Censored Store", kCensorAlert, headers))
{
}

CCensor::~CCensor() = default;

CEmailStore* CCensor::GetCensoredStore() const
{
    return keptStore->Get();
}

// Returns 1 in every case. Without a config the earlier settings stay as they are.
int CCensor::Configure(CConfig* config, CXMLElement* root, int flag)
{
    if (!config)
        return 1;
    if (GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    actions = 0;
    config->GetFlags(root, ConfigKey("censor:censoraction"), &actions);
    // Left at 0, no direction matches in ProcessEmail and each message passes unchecked.
    types = 0;
    config->GetFlags(root, ConfigKey("censor:censortypes"), &types);
    contentPhrases = ReadPhrases(*config, root, ConfigKey("censor:disallowphrasescontent"));
    subjectPhrases = ReadPhrases(*config, root, ConfigKey("censor:disallowphrasessubject"));
    CStr text;
    config->GetString(root, ConfigKey("censor:markstring"), text);
    markText = text.data ? text.data : "";
    // Cleared between the reads, so that a missing key cannot leave the mark text standing as the
    // hide text.
    text.Set(0, nullptr);
    config->GetString(root, ConfigKey("censor:hidestring"), text);
    // An empty setting gives eight asterisks, so a hidden phrase leaves a visible trace.
    hideText = text.data && *text.data ? text.data : "********";
    allowedFrom = WildListSetting(*config, root, ConfigKey("censor:allowedfrom"));
    if (allowedFrom && GetLog() && GetLog()->GetLevel() > kLogCritical) {
        CStr joined;
        allowedFrom->JoinItems(joined, ",", 0, 0);
        Log(kLogConfig, kLogGeneral, "Allowing emails from %s", joined.data ? joined.data : "");
    }
    maxSize = KilobyteSetting(*config, root, ConfigKey("censor:maxsize"));
    maxUpTo = KilobyteSetting(*config, root, ConfigKey("censor:maxupto"));
    int32_t alertOn = 0;
    int32_t alertAfter = 0;
    config->GetBool(root, ConfigKey("censor:alert"), &alertOn);
    config->GetInt(root, ConfigKey("censor:alertafter"), &alertAfter);
    keptStore->SetAlert(alertOn, alertAfter);
    text.Set(0, nullptr);
    config->GetString(root, ConfigKey("directories:censoredmail"), text);
    keptStore->SetFolder(text.data);
    return 1;
}

void CCensor::RegisterCounters()
{
    // Set to null first, so that without statistics Count skips them and old pointers are not
    // used.
    processedCounter = censoredCounter = markedCounter = nullptr;
    if (CStatistics* statistics = GetStatistics()) {
        statistics->GetStat(kStatCounter, "EmailCensorProcessed", &processedCounter);
        statistics->GetStat(kStatCounter, "EmailCensored", &censoredCounter);
        statistics->GetStat(kStatCounter, "EmailCensoredMarked", &markedCounter);
    }
}

void CCensor::Count(CStatistic* counter)
{
    if (counter)
        counter->Add(1);
}

void CCensor::Mark(CEmail* email)
{
    // An encoded word must stand apart from other text: an encoded subject
    // is marked in its decoded text and encoded again.
    const char* raw = email->subjectField.Get();
    if (!raw || std::strncmp(raw, "=?", 2) != 0) {
        email->subjectField.Prefix(markText.c_str());
        return;
    }
    const std::string decoded = email->subjectField.GetText("UTF-8") ? email->subjectField.GetText("UTF-8") : "";
    // A decoded subject that already starts with the mark is left alone, so the mark is not
    // doubled: with "[C] " the subject "[C] Hi" stays as it is. An empty mark changes nothing.
    if (decoded.compare(0, markText.size(), markText) != 0)
        email->subjectField.Set(EncodeHeaderWords(markText + decoded).c_str());
}

int32_t CCensor::CheckSubject(CEmail* email, bool& hidden)
{
    // Needs at least one of the two lists; ProcessEmail sees to that. The subject list replaces
    // the content list here and is not added to it. ProcessEmail makes the same choice to turn the
    // returned index into a phrase, so the two have to be changed together.
    const CPhraseList& phrases = subjectPhrases ? *subjectPhrases : *contentPhrases;
    const char* decoded = email->subjectField.GetText("UTF-8");
    if (!decoded)
        return kMailcoreNotFound;
    const std::string subject = decoded;
    if (!(actions & kHide))
        return phrases.Find(subject.data(), static_cast<int32_t>(subject.size()));
    // Mark works on its own copy and Apply gets the unmarked subject, so the two strings must stay
    // apart.
    std::string marked = subject;
    CPhraseMasker masker(phrases);
    const int32_t found = masker.Mark(marked, 0, static_cast<int32_t>(marked.size()));
    if (masker.Any()) {
        email->subjectField.Set(EncodeHeaderWords(masker.Apply(subject, hideText)).c_str());
        // Reported from here, because foundIn sets hidden only for the contents.
        hidden = true;
    }
    return found;
}

std::unique_ptr<CEmail> CCensor::ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email)
{
    if (!email)
        return nullptr;
    const uint32_t direction = static_cast<uint32_t>(email->GetDirection(GetLocalDomains(), false));
    // The direction is shifted to its bit in types: direction 1 tests the value 2, direction 2
    // tests 4, and direction 0 matches nothing. A message passed here is not counted as processed,
    // unlike those the size or sender test lets through.
    if (((direction << 1) & types) == 0)
        return email;
    const char* subjectText = email->subjectField.Get() ? email->subjectField.Get() : "";
    // A copy of the raw subject for the log lines, as marking and hiding change the field later.
    const std::string subject = subjectText;
    // A message of exactly maxSize is already passed over.
    if (email->GetSize() >= maxSize) {
        Log(kLogMessage, kLogGeneral, "Censor didn't check '%s' (%s) as it is over the maximum size for Censoring",
            subject.c_str(), email->GetName());
        Count(processedCounter);
        return email;
    }
    if (allowedFrom) {
        const char* from = email->fromField.GetAddress();
        if (from && allowedFrom->FindMatchSz(from) >= 0) {
            Count(processedCounter);
            return email;
        }
    }

    CStr reason;
    const char* verdict = "censored";
    bool allowed = true;
    bool marked = false;
    bool hidden = false;
    // A phrase found in the subject or the contents: the reason, the mark,
    // then the block (or, in the contents, the masking done by the scan).
    auto foundIn = [&](const char* where, const char* phrase, bool contents) {
        reason.Format("the disallowed phrase '%s' was found in the %s", phrase ? phrase : "", where);
        // One mark is enough when both the subject and the contents hold a phrase.
        if (!marked && (actions & kMark)) {
            Mark(email.get());
            marked = true;
            verdict = "marked";
        }
        // Blocking outweighs the other two: with mark and block both on, the verdict ends as
        // "blocked" though the subject has been marked.
        if (actions & kBlock) {
            verdict = "blocked";
            allowed = false;
        } else if (contents && (actions & kHide)) {
            verdict = "censored";
            hidden = true;
        }
    };
    if ((subjectPhrases || contentPhrases) && email->subjectField.Get()) {
        const CPhraseList& phrases = subjectPhrases ? *subjectPhrases : *contentPhrases;
        // CheckSubject runs before foundIn adds the mark, so the mark text is not searched for
        // phrases.
        if (const int32_t found = CheckSubject(email.get(), hidden); found >= 0)
            foundIn("subject", phrases.Phrase(found), false);
    }
    // A subject that blocked the message makes the content scan needless. If both hold a phrase,
    // the reason names the one in the contents, since it is written last.
    if (allowed && contentPhrases) {
        if (const int32_t found = ScanContent(email.get(), email.get()); found >= 0)
            foundIn("contents", contentPhrases->Phrase(found), true);
    }

    const bool copyDue = (actions & kCopy) && (!allowed || hidden || marked);
    // Counts hidden as well as marked messages, and also those blocked after being marked.
    if (hidden || marked)
        Count(markedCounter);
    if (allowed) {
        Log(kLogMessage, kLogVerbose, "Censor allowed '%s' (%s)", subject.c_str(), email->GetName());
    } else {
        Count(censoredCounter);
        Log(kLogMessage, kLogGeneral, "Censor blocked '%s' (%s) because %s", subject.c_str(), email->GetName(),
            reason.data ? reason.data : "");
    }
    if (copyDue) {
        // Set before Move or Copy, so that the kept message carries them.
        email->SetMeta("reason", reason.data ? reason.data : "");
        email->SetMeta("censor", verdict);
    }
    Count(processedCounter);
    if (!allowed) {
        // The message is deleted when no copy is due and also when the move fails, so a blocked
        // one does not stay in the work store.
        if (!copyDue || keptStore->Move(*this, workStore, email.get()) != kStorageOk)
            workStore->Delete(email.get());
        return nullptr;
    }
    if (copyDue)
        keptStore->Copy(*this, workStore, email.get());
    return email;
}
