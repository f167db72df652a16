/*
 * Runs the last tests on a message, with the hits gathering in the shared context and in the
 * records of the check state. Run goes from the linked hosts through the SPF result and the
 * honeypot hives to the classification. Most tests first ask the context whether their action
 * still applies, so an earlier verdict can make later work needless. Classify is the last step: it
 * works on the word tables kept in the context and can set the final verdict by the matcher's
 * score.
 */
#include "spam/stages/closing_stage.h"

#include "core/logs/log.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/mb_helpers.h"
#include "mailcore/pipeline/email_process.h"
#include "message/email.h"
#include "message/word_table.h"
#include "net/host_lookup.h"
#include "net/ip_location.h"
#include "spam/checks/attachment_checks.h"
#include "spam/checks/header_checks.h"
#include "spam/checks/hit_signature.h"
#include "spam/learning/pattern_matcher.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_check_parts.h"
#include "spam/spam_context.h"
#include "spam/spam_counters.h"
#include "spam/spam_entry_check.h"
#include "spam/spam_feature_parts.h"
#include "spam/learning/spam_hive.h"
#include "spam/learning/spam_hives.h"
#include "spam/spam_verdict.h"

#include <arpa/inet.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A kind of honeypot bee: its bit, the counter of its matches and the word
// that begins its bee text.
struct HoneyBeeKind {
    int32_t bit;
    CSpamCounters::Counter counter;
    const char* word;
};

// The bits are shared with the switch in AskHive, where 8 is the default case, so a new kind needs
// a row here and a case there.
constexpr HoneyBeeKind kHoneyBeeKinds[] = {
    {1, CSpamCounters::kHoneyIPMatch, "ip"},
    {2, CSpamCounters::kHoneySubjectMatch, "sbj"},
    {4, CSpamCounters::kHoneyImageMatch, "img"},
    {8, CSpamCounters::kHoneyContentMatch, "cnt"},
};

// The hive's answers.
constexpr int32_t kHiveMatched = 0;
// An answer that is neither this nor kHiveMatched counts as undecided in AskHive and lets the next
// hive be asked.
constexpr int32_t kHiveKnownGood = 2;

// The category kind whose match only marks the message; a category of
// kCategoryFileAction is graded by the thresholds.
constexpr int32_t kCategoryMarksOnly = 1;


}  // namespace

SpamClosingStageParts SpamClosingStageParts::Of(const SpamCheckParts& parts)
{
    // The values are matched to the struct's fields by position, so both orders must change
    // together.
    return {parts.settings, parts.context, parts.features, parts.hives, parts.counters, parts.process, parts.ipLocator};
}

void CSpamClosingStage::Run(CEmail& email, SpamCheckState& state) const
{
    URLCountries(email, state);
    SPF(email, state);
    HoneypotBees(email, state);
    Classify(email, state);
}

void CSpamClosingStage::URLCountries(CEmail& email, SpamCheckState& state) const
{
    const SpamGeolocationSettings& geolocation = parts.settings.Geolocation();
    const CIPLocation* table = parts.ipLocator;
    const char* hosts = email.metaValues.Get("URLHosts");
    // The tests need the setting, the location table, a host list and the resolver; if one is
    // absent, no host is judged.
    if (!geolocation.urlGeolocate || !table || !hosts || !g_hostLookup)
        return;
    CSpamContext& context = parts.context;
    SpamHitRecord& hit = state.hits[kHitURLCountry];
    // Empty when the message's country is not known, which turns off the mismatch test below but
    // not the country lists.
    const std::string own = CSpamEntryCheck::KnownCountry(email);
    std::istringstream list(hosts);
    std::string host;
    while (std::getline(list, host, ',')) {
        bool white = false;
        for (const std::string& pattern : geolocation.urlWhiteHosts)
            white = white || WildMatchMb(pattern.c_str(), host.c_str(), 0);
        // A doubled comma, as in "a.com,,b.com", gives an empty item, which is passed over like a
        // white-listed host.
        if (host.empty() || white)
            continue;
        sockaddr_in address{};
        const int found = g_hostLookup->GetHostByName(host.c_str(), 80, &address, 0);
        if (found == kHostFailed && context.ShouldApply(geolocation.urlGeolocateFailAction))
            context.AddHit(hit, geolocation.urlGeolocateFailAction, "xtwgxurlgeo",
                           "Contained URL host that could not be resolved", host.c_str());
        // A failed host ends here too, after its hit, since there is no address to locate.
        if (found != kHostFound)
            continue;
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
        int slot = 0;
        const CIPLocationEntry* location =
            table->Lookup(dotted, &slot) == kLocatorOk ? table->GetLocation(slot) : nullptr;
        if (!location)
            continue;
        const std::string& code = location->code;
        // Codes are compared without regard to case, so "us" and "US" are the same country.
        if (context.ShouldApply(geolocation.urlGeolocateMismatchAction) && !own.empty() &&
            !AsciiEqualNoCase(own, code)) {
            // Only the wording of the reason needs this entry; when there is none, the bare
            // country code stands in for the name.
            const CIPLocationEntry* ownLocation = table->GetLocation(table->FindLocationByCode(own.c_str()));
            CStr reason;
            reason.AppendFormat("Contained URL location %s did not match email location %s", location->name.c_str(),
                                ownLocation ? ownLocation->name.c_str() : own.c_str());
            context.AddHit(hit, geolocation.urlGeolocateMismatchAction, "xtwgxurlgeo", reason.data, nullptr);
        }
        // The country lists are indexed by strength: 0 adds weight only, 1 blocks and 2 deletes.
        if (context.IsOpen() && CSpamEntryCheck::CountryListed(geolocation.urlGeolocateCountries[0], code))
            context.AddHit(hit, kSpamActionWeight, "xtwgxurlgeo", nullptr, nullptr);
        for (const int32_t action : {kSpamActionBlock, kSpamActionDelete}) {
            const auto& countries = geolocation.urlGeolocateCountries[action == kSpamActionBlock ? 1 : 2];
            if (!context.ShouldApply(action) || !CSpamEntryCheck::CountryListed(countries, code))
                continue;
            CStr reason;
            reason.AppendFormat("contained URL hosted in %s", location->name.c_str());
            context.AddHit(hit, action, "xtwgxurlgeo", reason.data, nullptr);
        }
    }
}

void CSpamClosingStage::SPF(CEmail& email, SpamCheckState& state) const
{
    const char* result = email.metaValues.Get("spf");
    if (!parts.settings.Senders().readSPF || !result || !*result)
        return;
    // The action comes by name from the message's own values, not from the settings, which only
    // switch the test on.
    const int32_t action = SpamActionFromName(email.metaValues.Get("spfaction"));
    if (parts.context.ShouldApply(action))
        parts.context.AddHit(state.hits[kHitSPF], action, "xtwgxspf", "SPF", result);
}

void CSpamClosingStage::HoneypotBees(CEmail& email, SpamCheckState& state) const
{
    // Without a local hive the global one is not asked either.
    CSpamHive* hive = parts.hives.Local();
    if (!parts.settings.Honeypot().enabled || !hive)
        return;
    // A false answer means undecided. The "g" keeps the two hives apart in the log and the reason:
    // key 0x1f of the ip kind reads "ip1f" from the local hive and "ipg1f" from the global one.
    if (!AskHive(*hive, "", email, state) && parts.hives.Global())
        AskHive(*parts.hives.Global(), "g", email, state);
}

bool CSpamClosingStage::AskHive(CSpamHive& hive, const char* suffix, CEmail& email, SpamCheckState& state) const
{
    const SpamHoneypotSettings& honeypot = parts.settings.Honeypot();
    CSpamContext& context = parts.context;
    const auto actionOf = [&](int32_t bit) {
        switch (bit) {
        case 1: return honeypot.ipAction;
        case 2: return honeypot.subjectAction;
        case 4: return honeypot.imageAction;
        default: return honeypot.contentAction;
        }
    };
    int32_t kinds = 0;
    // Only kinds whose action could still change something are asked for: with ip and content
    // applying, the mask is 1 | 8 = 9.
    for (const HoneyBeeKind& kind : kHoneyBeeKinds)
        if (context.ShouldApply(actionOf(kind.bit)))
            kinds |= kind.bit;
    // True stops the search: the global hive would be asked with the same actions and could add
    // nothing.
    if (kinds == 0)
        return true;
    int32_t matched = 0;
    uint32_t key = 0;
    const int32_t answer = hive.Check(kinds, email, &matched, &key, 0);
    if (answer == kHiveKnownGood)
        return true;
    if (answer != kHiveMatched)
        return false;
    for (const HoneyBeeKind& kind : kHoneyBeeKinds) {
        // The match must equal one bit exactly; a value with several bits set would give no hit,
        // though the hive still counts as having decided.
        if (kind.bit != matched)
            continue;
        parts.counters.Add(kind.counter);
        CStr bee;
        bee.AppendFormat("%s%s%x", kind.word, suffix, key);
        parts.process.Log(kLogMessage, kLogDebug, "Honey pot matched email '%s', bee %s", state.logSubject.c_str(),
                          bee.data);
        context.AddHit(state.hits[kHitHoneypot], actionOf(kind.bit), "xtwgxhoney", "Honeypot bee matched email",
                       bee.data);
    }
    return true;
}

void CSpamClosingStage::Classify(CEmail& email, SpamCheckState& state) const
{
    CSpamContext& context = parts.context;
    if (!context.HasWords())
        return;
    CheckAttachmentTypes(state.hits[kHitAttachmentTypes], kSpamActionWeight, email, context);
    CheckEmailAttached(state.hits[kHitEmailAttached], kSpamActionWeight, email, context);
    CheckDaylight(state.hits[kHitDaylight], email, context);
    // Asked again because the three word tests above work on the same context; a message already
    // decided or allowed is not classified.
    if (!context.IsOpen() || context.IsAllowed())
        return;
    CWordTable& words = context.GetWords();
    AddHitSignature(state.hits, words);
    const SpamPatternSettings& patterns = parts.settings.Patterns();
    CSpamPatternMatcher* matcher = parts.features.PatternMatcher();
    // The minimum is compared before the content words are merged, so they do not count towards
    // it. The content stage lowers it to 2 for a nearly empty body without attachment.
    if (words.entryCount < state.minimumWords || !patterns.patternMatch || !matcher)
        return;
    words.AddTable(context.GetContentWords());
    PatternMatchResult result;
    // When the matcher gives no result, state.score keeps its former value.
    if (!matcher->Classify(words, static_cast<float>(patterns.markThreshold), result))
        return;
    // The fraction is cut off before the thresholds are compared: 89.9 becomes 89 and misses a
    // mark threshold of 90.
    state.score = static_cast<int32_t>(result.score);
    if (state.score < patterns.markThreshold)
        return;
    const bool named = result.category.length > 0;
    CStr reason;
    reason.AppendFormat("pattern matched '%s'", named ? result.category.data : "Spam");
    if (named && result.action == kCategoryMarksOnly) {
        context.SetMarked(reason.data, nullptr);
        return;
    }
    // Any other kind of named category leaves the verdict alone, although its score has been
    // recorded.
    if (named && result.action != kCategoryFileAction)
        return;
    // Deleting and blocking need a score above their threshold, while marking begins at its own.
    // With thresholds 50, 80 and 95, a score of 80 marks, 81 and 95 block, and 96 deletes.
    if (state.score > patterns.deleteThreshold)
        context.SetDeleted(reason.data, nullptr);
    else if (state.score > patterns.blockThreshold)
        context.SetBlocked(reason.data, nullptr);
    else
        context.SetMarked(reason.data, nullptr);
}
