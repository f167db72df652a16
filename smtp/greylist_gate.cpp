/*
 * Decides whether an inbound recipient is put off by greylisting, and keeps the greylist in step
 * with the configuration. Only Configure creates the greylist, so it has to run before anything
 * can be deferred; a null greylist is the off state, which Check and SaveIfDue test first. Check
 * weighs the flags of the request, then the lists in Skipped, and only then asks the greylist, so
 * a skipped recipient never reaches it. Errors of the greylist let mail through instead of holding
 * it up.
 */
#include "smtp/greylist_gate.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/text_or_empty.h"
#include "smtp/address_patterns.h"
#include "smtp/relay_rules.h"
#include "smtp/smtp_counters.h"
#include "smtp/smtp_failure.h"

#include <algorithm>

namespace {

constexpr int32_t kSecondsPerMinute = 60;
constexpr int32_t kSecondsPerHour = 3600;
constexpr int32_t kSecondsPerDay = 86400;

// The items of list joined by "," for a log line.
std::string JoinedItems(const CSZList* list)
{
    // Null items are left out, and a comma is added only once text holds something: "a", null, "b"
    // gives "a,b". A null list gives the empty text.
    std::string text;
    for (int32_t i = 0; list && i < list->count; ++i) {
        if (const char* item = list->GetItem(i))
            text += (text.empty() ? "" : ",") + std::string(item);
    }
    return text;
}

}  // namespace

void CGreylistGate::Configure(CConfig& config, CXMLElement* root, CLog* target)
{
    log = target;
    int32_t on = 0;
    int32_t spamBlocker = 0;
    config.GetBool(root, ConfigKey("spamblocker:greylist"), &on);
    config.GetBool(root, ConfigParam("mainswitch"), &spamBlocker, "spamblocker");
    // Either switch alone turns greylisting off. The lists read by an earlier call keep their old
    // contents, which has no effect, because Check returns before it looks at them when there is
    // no greylist.
    if (!on || !spamBlocker) {
        greylist.reset();
        return;
    }

    // The four numbers come in different units (minutes, hours, days, a plain count) and stay so
    // until the greylist's Configure call below, which takes its times in seconds.
    int32_t delayMinutes = 0;
    int32_t badHours = 6;
    int32_t goodDays = 36;
    int32_t octets = 4;
    config.GetInt(root, ConfigKey("spamblocker:greyblockfor"), &delayMinutes);
    config.GetInt(root, ConfigKey("spamblocker:greybadexpire"), &badHours);
    config.GetInt(root, ConfigKey("spamblocker:greygoodexpire"), &goodDays);
    config.GetInt(root, ConfigKey("spamblocker:greyoctets"), &octets);

    CSZList* white = nullptr;
    config.GetList(root, ConfigKey("spamblocker:greywhiteip"), &white);
    // Dropped before the list is looked at, so that a setting that has become empty also removes
    // the former patterns.
    whiteIPs.reset();
    if (white && white->count > 0) {
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Not greylisting IPs %s", JoinedItems(white).c_str());
        // Holds pointers into white's items, not copies, so white may be deleted only after the
        // pattern list has been built from them.
        std::vector<const char*> texts;
        for (int32_t i = 0; i < white->count; ++i)
            texts.push_back(white->GetItem(i));
        whiteIPs = std::make_unique<CIPPatternList>(static_cast<int32_t>(texts.size()), texts.data());
    }
    delete white;

    int32_t flag = 0;
    config.GetBool(root, ConfigKey("spamblocker:greywhitelist"), &flag);
    whitelistSenders = flag != 0;
    CStr allowed;
    config.GetString(root, ConfigKey("spamblocker:allowedfrom"), allowed);
    allowedSenders.SetPatterns(nullptr, allowed.data);
    // flag serves several settings in turn and goes back to 0 before each read, so that one
    // setting's answer cannot carry over to the next.
    flag = 0;
    config.GetBool(root, ConfigKey("spamblocker:greydontcheckrcpt"), &flag);
    skipIgnoredRecipients = flag != 0;
    CStr recipients;
    config.GetString(root, ConfigKey("spamblocker:ignorerecipients"), recipients);
    ignoredRecipients = AddressPatternsOf(recipients.data);
    // Clears the first key's text before the variable is used again, so that it cannot end up in
    // excludedRecipients.
    recipients.Set(0, nullptr);
    config.GetString(root, ConfigKey("spamblocker:greydontcheckrcptmatches"), recipients);
    excludedRecipients = AddressPatternsOf(recipients.data);

    flag = 0;
    config.GetBool(root, ConfigKey("spamblocker:greylistbylocation"), &flag);
    byLocation = flag != 0;
    countries.clear();
    CSZList* codes = nullptr;
    config.GetList(root, ConfigKey("spamblocker:greylistlocation"), &codes);
    // With byLocation off the loop ends at once and countries stays empty. Codes are lowered
    // because Skipped compares them exactly with the lower-case code of the request. An empty code
    // is dropped, since it would match a request whose country is unknown.
    for (int32_t i = 0; byLocation && codes && i < codes->count; ++i) {
        std::string code = AsciiLowerCopy(TextOrEmpty(codes->GetItem(i)));
        if (!code.empty())
            countries.push_back(code);
    }
    delete codes;

    CSZList* schedule = nullptr;
    config.GetList(root, ConfigKey("spamblocker:greyschedulegrey"), &schedule);
    // Noted before the greylist is made, as it also decides below whether the data file is loaded.
    // Path and clock are handed only to a new greylist; changing them later does not touch an
    // existing one.
    const bool fresh = !greylist;
    if (fresh) {
        greylist = std::make_unique<CGreylist>();
        if (!path.empty())
            greylist->SetPath(path.c_str());
        if (clock)
            greylist->SetClock(clock);
    } else {
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Saving greylist");
        // Writes the entries out before the new settings are applied. The result is not looked at,
        // so a failed save does not stop the set-up.
        greylist->Save();
    }
    greylist->SetLog(log);
    // Turns the settings into seconds: 6 hours become 21600 and 36 days 3110400. The schedule goes
    // by address, and the delete after the call frees whatever pointer the call leaves there.
    const int rc = greylist->Configure(delayMinutes * kSecondsPerMinute, goodDays * kSecondsPerDay,
                                       badHours * kSecondsPerHour, octets, &schedule);
    delete schedule;
    if (rc != kGreylistOk) {
        if (log)
            log->Printf(kLogWarning, kLogGeneral, "Error setting up greylisting (%ld)", static_cast<long>(rc));
        greylist.reset();
        return;
    }
    if (fresh) {
        // Loading sweeps out expired entries, so it has to follow Configure, which sets the expiry
        // times. An existing greylist already has its entries in memory and is not loaded again.
        greylist->Load();
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Loaded greylist");
    } else if (log) {
        log->Printf(kLogMessage, kLogDebug, "Setup greylist");
    }
}

// Runs through every test without returning early, so that the log names each reason that applies
// and not just the first.
bool CGreylistGate::Skipped(const GreylistRequest& request) const
{
    bool skipped = false;
    const char* address = TextOrEmpty(request.clientAddress);
    if (whiteIPs && whiteIPs->Find(address) >= 0) {
        skipped = true;
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Greylisting skipping IP %s (whitelisted)", address);
    }
    // An empty country list switches this test off. Otherwise only listed countries are
    // greylisted: with "cn" and "ru" listed, "de" is skipped, and so is an unknown country, whose
    // empty code is never in the list.
    if (byLocation && !countries.empty() &&
        std::find(countries.begin(), countries.end(), TextOrEmpty(request.countryCode)) == countries.end()) {
        skipped = true;
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Greylisting skipping IP %s (%s) (not in country list)", address,
                        TextOrEmpty(request.countryCode));
    }
    const char* sender = TextOrEmpty(request.sender);
    bool allowed = false;
    // The null sender can never be whitelisted. A match alone is not enough either: Check must
    // also set allowed, which starts out false.
    if (whitelistSenders && request.sender && allowedSenders.Check(sender, &allowed, nullptr) && allowed) {
        skipped = true;
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Greylisting skipping allowed sender %s (whitelisted)", sender);
    }
    const char* recipient = TextOrEmpty(request.recipient);
    if (skipIgnoredRecipients && FindAddressPattern(ignoredRecipients.get(), recipient) >= 0) {
        skipped = true;
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Greylisting skipping recipient %s (not checking recipient for spam)",
                        recipient);
    }
    // Unlike the ignored recipients above, this list has no switch of its own and applies whenever
    // it matches. Index 0 is a match too, hence the comparison with >= 0.
    if (FindAddressPattern(excludedRecipients.get(), recipient) >= 0) {
        skipped = true;
        if (log)
            log->Printf(kLogMessage, kLogDebug,
                        "Greylisting skipping recipient %s (recipient excluded from greylisting)", recipient);
    }
    return skipped;
}

int CGreylistGate::Check(const GreylistRequest& request, RelayVerdict& verdict)
{
    const char* address = TextOrEmpty(request.clientAddress);
    if (!greylist || request.explicitConnection || request.authenticated || !*address || request.relayAllowed ||
        request.senderAllowed)
        return 1;
    if (request.spfPass) {
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Greylisting skipping IP %s (SPF pass)", address);
        return 1;
    }
    // VRFY is tested first, so that it neither walks the lists nor writes their log lines.
    if (request.verify || Skipped(request))
        return 1;
    const char* sender = TextOrEmpty(request.sender);
    const char* recipient = TextOrEmpty(request.recipient);
    // Takes the sender as it came, null for the null sender; the local sender, with null turned
    // into the empty text, is only for the messages.
    const int result = greylist->Check(address, request.sender, recipient);
    switch (result) {
    case kGreylistDefer:
        if (counters)
            counters->Count(kEmailRecvBlockGrey);
        verdict.reply.Set(0, "");
        FormatSMTPFailure(verdict.reply, SMTPFailure::TryLater);
        verdict.reason.Format("Greylisting temporarily failed triplet %s,%s,%s", address, sender, recipient);
        return 0;
    case kGreylistPass:
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Greylisting allowed triplet %s,%s,%s", address, sender, recipient);
        return 1;
    case kGreylistNotScheduled:
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Greylisting allowed triplet %s,%s,%s (not currently scheduled)",
                        address, sender, recipient);
        return 1;
    // Any other result is a failure of the greylist itself; it is logged as a warning and the
    // recipient passes.
    default:
        if (log)
            log->Printf(kLogWarning, kLogGeneral, "Greylisting check failed (%ld),for triplet %s,%s,%s",
                        static_cast<long>(result), address, sender, recipient);
        return 1;
    }
}

int CGreylistGate::SaveIfDue(int64_t now)
{
    // The interval must be exceeded, not just reached: after a save at 1000, a call at 1400 does
    // nothing and one at 1401 saves. The save in Configure does not move lastSave.
    if (!greylist || now - lastSave <= kSaveInterval)
        return 0;
    if (log)
        log->Printf(kLogMessage, kLogDebug, "Saving greylist");
    // Set before the save is tried, so that a failing save is repeated after the next interval and
    // not on every call.
    lastSave = now;
    if (greylist->Save() != kGreylistOk)
        return 0;
    if (log)
        log->Printf(kLogMessage, kLogDebug, "Saved greylist");
    return 1;
}
