/*
 * Runs a fixed series of tests on one message's envelope, header fields and meta values. Findings
 * go to two places: verdicts and hits to the shared context, hit records to state. Most tests
 * first ask the context whether their action would still apply, so what an earlier test found can
 * decide whether a later one runs; a few set their verdict without asking. The address and subject
 * stages are built on the spot from the same parts, so they add to the same context and state.
 * State must already hold the message's direction, trust and log subject when Run is called.
 */
#include "spam/stages/header_stage.h"

#include "core/logs/log.h"
#include "mailcore/pipeline/email_process.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/local_domains.h"
#include "net/ip_location.h"
#include "net/ip_pattern_list.h"
#include "spam/checks/attachment_checks.h"
#include "spam/checks/header_checks.h"
#include "spam/checks/sender_checks.h"
#include "spam/spam_backscatter.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_check_lists.h"
#include "spam/spam_check_parts.h"
#include "spam/spam_context.h"
#include "spam/spam_counters.h"
#include "spam/spam_entry_check.h"
#include "spam/learning/spam_hive.h"
#include "spam/learning/spam_hives.h"
#include "spam/spam_sender_ips.h"
#include "spam/spam_verdict.h"
#include "spam/stages/address_stage.h"
#include "spam/stages/subject_stage.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The country name of a code in the location table, else the code.
std::string CountryName(const CIPLocation* table, const char* code)
{
    // Zero or less from the lookup counts as not found, as does having no table. An entry whose
    // name is empty also falls back to the code, so the verdict detail does not end up blank.
    const int slot = table ? table->FindLocationByCode(code) : 0;
    const CIPLocationEntry* entry = slot > 0 ? table->GetLocation(slot) : nullptr;
    return entry && !entry->name.empty() ? entry->name : std::string(code);
}

// One block list of the SMTP server: the meta values of its result and its
// action, and what its finding records.
struct SMTPBlockList {
    // Both are keys into the message's meta values, not the values themselves; BlockLists looks
    // them up for each message.
    const char* result;
    const char* action;
    const char* token;
    const char* reason;
    SpamHitIndex record;
};

// BlockLists walks these rows in order and tests each on its own, so one message can get a hit
// from both. Each row needs its own record index, or two lists would write to the same hit record.
constexpr SMTPBlockList kSMTPBlockLists[] = {
    {"DNSL", "DNSLaction", "xtwgxdnsbl", "DNSL IP match", kHitIPBlockList},
    {"RHSL", "RHSLaction", "xtwgxrhsbl", "RHSBL Sender Domain match", kHitSenderDomainBlockList},
};

}  // namespace

SpamHeaderStageParts SpamHeaderStageParts::Of(const SpamCheckParts& parts)
{
    // The fields are filled by position, so this order must follow the declaration order in
    // SpamHeaderStageParts.
    return {parts.settings, parts.context, parts.lists, parts.words, parts.features, parts.senderIPs,
            parts.hives, parts.counters, parts.process, parts.users, parts.ipLocator};
}

void CSpamHeaderStage::Run(CEmail& email, SpamCheckState& state) const
{
    // The order matters: each step sees the verdict the earlier ones left in the context, and
    // moving a step can change which later tests still apply.
    BlankSender(email, state);
    HoneypotRecipient(email, state);
    SenderCountry(email, state);
    BlockLists(email, state);
    DKIM(email);
    // One address stage serves the three calls below; it gets just the parts it uses and need not
    // outlive this function.
    const CSpamAddressStage addresses({parts.settings, parts.context, parts.lists, parts.words, parts.features,
                                       parts.process});
    addresses.Sender(email, state);
    addresses.SenderPhrases(email, state);
    addresses.Recipients(email, state);
    Structure(email, state);
    CSpamSubjectStage({parts.settings, parts.context, parts.lists, parts.words}).Run(email, state);
    // Backscatter comes last, when the context already holds the findings of all the other header
    // tests.
    CheckBackscatter(parts.settings.Backscatter(), parts.users, email, parts.context);
}

void CSpamHeaderStage::BlankSender(CEmail& email, SpamCheckState& state) const
{
    const int32_t action = parts.settings.Heuristics().actions[kHeuristicSenderBlank];
    if (!parts.context.ShouldApply(action))
        return;
    // A message without an envelope sender is passed on with a null address instead of being
    // skipped, since a missing sender is what this test looks for.
    const CEmailAddress* sender = email.envelope.GetSender();
    CheckSenderBlank(state.hits[kHitSenderBlank], action, email, sender ? sender->GetAddress(true) : nullptr,
                     parts.context);
}

void CSpamHeaderStage::HoneypotRecipient(CEmail& email, const SpamCheckState& state) const
{
    // Mail is exempt when it is both internal and trusted; either one alone is not enough. Without
    // a local hive nothing happens at all, not even the configured verdict, because the function
    // returns before reaching it.
    const CSpamBlockerSettings& settings = parts.settings;
    CSpamHive* hive = parts.hives.Local();
    if (!settings.Honeypot().enabled || !hive || settings.Honeypot().addresses.empty() ||
        ((state.direction & kDirectionInternal) && state.trusted))
        return;
    const std::string recipient = CSpamEntryCheck::HoneypotRecipient(settings, email);
    if (recipient.empty())
        return;
    // Zero from Teach means the hive took the message, and just then does the counter go up.
    // Either way the code goes on to the verdict below, so a failed teaching does not let honeypot
    // mail through.
    if (hive->Teach(email, true, true, 0) == 0) {
        parts.process.Log(kLogMessage, kLogDebug, "Honeypot email to <%s> found, adding '%s'", recipient.c_str(),
                          state.logSubject.c_str());
        parts.counters.Add(CSpamCounters::kHoneyEmail);
    } else {
        parts.process.Log(kLogMessage, kLogDebug, "Honeypot email to <%s> detected, but did not add '%s'",
                          recipient.c_str(), state.logSubject.c_str());
    }
    // The verdict is set without asking ShouldApply. With a mail action other than block or delete
    // the message is taught and logged but its verdict stays as it was.
    static constexpr const char* kReason = "Honeypot email address as recipient";
    if (settings.Honeypot().mailAction == kSpamActionBlock)
        parts.context.SetBlocked(kReason, nullptr);
    else if (settings.Honeypot().mailAction == kSpamActionDelete)
        parts.context.SetDeleted(kReason, nullptr);
}

void CSpamHeaderStage::SenderCountry(CEmail& email, SpamCheckState& state) const
{
    const SpamGeolocationSettings& geolocation = parts.settings.Geolocation();
    const std::string country = CSpamEntryCheck::KnownCountry(email);
    if (!geolocation.geolocate || country.empty())
        return;
    const char* code = country.c_str();
    // Find gives an index, so zero is a match too. A sender IP on this list skips the rest of the
    // function: the three country lists and the domain comparison.
    const CIPPatternList* white = parts.senderIPs.GeolocateWhite();
    if (white && white->Find(CSpamEntryCheck::GetSenderIP(parts.settings, email, state.nonSMTP).c_str()) >= 0)
        return;
    CSpamContext& context = parts.context;
    // Delete is tried before block, and ShouldApply is asked anew on each pass, so a delete
    // verdict just set is taken into account before the block list is tried.
    static constexpr int32_t kListActions[] = {kSpamActionDelete, kSpamActionBlock};
    for (const int32_t action : kListActions) {
        // The country lists are indexed by action: 2 holds the delete countries, 1 the block
        // countries and 0, used below, the weight countries.
        const auto& list = geolocation.geolocateCountries[action == kSpamActionDelete ? 2 : 1];
        if (context.ShouldApply(action) && CSpamEntryCheck::CountryListed(list, country))
            context.SetVerdict(action, "Email IP country matched", CountryName(parts.ipLocator, code).c_str());
    }
    // A weight country adds a hit with a token but no reason or detail, unlike the two lists
    // above, which set a verdict at once.
    if (context.ShouldApply(kSpamActionWeight) &&
        CSpamEntryCheck::CountryListed(geolocation.geolocateCountries[0], country))
        context.AddHit(state.hits[kHitCountryCodeList], kSpamActionWeight, "xtwgxccode", nullptr, nullptr);
    // The domain test is separate from the lists and may add its hit after one of them matched.
    // Just a result of exactly 1 counts as a mismatch; with no sender or an empty domain there is
    // nothing to compare.
    const CEmailAddress* sender = email.envelope.GetSender();
    const char* domain = sender ? sender->GetDomain() : nullptr;
    if (!context.ShouldApply(geolocation.geolocateMismatchAction) || !domain || !*domain ||
        SenderCountryMismatch(domain, code) != 1)
        return;
    // The detail shows both sides: domain "example.de" and code "US" would read 'example.de' !=
    // 'US'.
    CStr mismatch;
    mismatch.AppendFormat("'%s' != '%s'", domain, code);
    context.AddHit(state.hits[kHitSenderCountry], geolocation.geolocateMismatchAction, "xtwgxsendergeo",
                   "Sender domain mismatched IP location", mismatch.data);
}

void CSpamHeaderStage::BlockLists(CEmail& email, SpamCheckState& state) const
{
    CSpamContext& context = parts.context;
    for (const SMTPBlockList& list : kSMTPBlockLists) {
        // No lookup is made here. The action was left in the meta values by name and is turned
        // back into a number before the context is asked about it.
        const int32_t action = SpamActionFromName(email.metaValues.Get(list.action));
        if (context.ShouldApply(action))
            context.AddHit(state.hits[list.record], action, list.token, list.reason, email.metaValues.Get(list.result));
    }
}

void CSpamHeaderStage::DKIM(CEmail& email) const
{
    // The action must be exactly "block" in lower case, because strcmp respects case; other
    // actions leave the message untouched here.
    const char* result = email.metaValues.Get("dk");
    const char* action = email.metaValues.Get("dkaction");
    if (!parts.settings.Senders().readDKIM || !result || !*result || !action || std::strcmp(action, "block") != 0)
        return;
    // With "dkdomain" set to "example.com" the reason becomes "DKIM (example.com)"; when it is
    // missing or empty the reason is plain "DKIM".
    const char* domain = email.metaValues.Get("dkdomain");
    CStr reason;
    if (domain && *domain)
        reason.AppendFormat("DKIM (%s)", domain);
    else
        reason.Set(4, "DKIM");
    parts.context.SetVerdict(kSpamActionBlock, reason.data, email.metaValues.Get("dkreason"));
}

void CSpamHeaderStage::Structure(CEmail& email, SpamCheckState& state) const
{
    CSpamContext& context = parts.context;
    // This one setting drives two tests, the References test and the header test further down.
    const int32_t headersus = parts.settings.Heuristics().actions[kHeuristicHeaderSus];
    CheckRecipientsNoMatch(state.hits[kHitRecipientsNoMatch], email, context);
    CheckReferencesWithoutMailer(state.hits[kHitReferencesWithoutMailer], headersus, email, context);
    if (CSpamCheck* mailer = parts.lists.Get(CSpamCheckLists::kCheckMailer);
        mailer && context.ShouldApply(mailer->GetStrongestAction()))
        CheckMailer(state.hits[kHitMailer], email, mailer, false, context);
    // The header test has two triggers, the setting and the check list, and runs when either
    // applies. The list pointer can therefore be null, or its actions no longer apply, when
    // CheckHeaders is called.
    CSpamCheck* headerList = parts.lists.Get(CSpamCheckLists::kCheckHeader);
    const bool listApplies = headerList && context.ShouldApply(headerList->GetStrongestAction());
    if (context.ShouldApply(headersus) || listApplies)
        CheckHeaders(state.hits[kHitHeaders], email, headerList, headersus, false, context);
    // The action is asked about first, so the body is examined just when a hit would count.
    const int32_t base64 = parts.settings.Heuristics().actions[kHeuristicBase64];
    if (context.ShouldApply(base64) && IsEntirelyBase64(email))
        context.AddHit(state.hits[kHitBase64], base64, "xtwgxbaseencode", "The email was entirely base 64 encoded",
                       nullptr);
}
