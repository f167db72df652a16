/*
 * Rewrites an email's recipients by configured routes and then by the language found for the
 * email. Configure loads the language matchers once, reads the language destinations, and rebuilds
 * and sorts the routes. ProcessInPlace runs RouteRecipients and RouteByLanguage in that order on
 * the email it is given. RouteRecipients collects destinations in one set while it walks
 * recipients and routes and adds them to the email at the end, whereas RouteByLanguage empties the
 * envelope and fills it again. The routes hold plain pointers to the language identifier, which
 * the router owns.
 */
#include "mailcore/router/router.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/text/search.h"
#include "mailcore/destination_set.h"
#include "mailcore/local_address_table.h"
#include "mailcore/recipient_removal.h"
#include "mailcore/rules/language_identifier.h"
#include "mailcore/rules/rule_result.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/email_address_list.h"
#include "message/html_text.h"
#include "message/mime_result.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

// Longest stretch of text searched for addresses at once.
constexpr int32_t kExtractSpanLimit = 1048576;

// Appends phrase to actions, after " and " when it holds something already.
void AddAction(CStr& actions, const char* phrase)
{
    // "tagged subject" followed by "tagged content" reads "tagged subject and tagged content" in
    // the log.
    if (actions.length > 0)
        actions.AppendSz(" and ");
    actions.AppendSz(phrase);
}

}  // namespace

CRouter::CRouter() : CEmailProcess("Router", "router"), languageConfigPath(kLanguageConfigPath)
{
    runOnSubmitted = 1;
}

CRouter::~CRouter() = default;

// These are the same two words SortRoutes sorts by, so the routes are put in order just where the
// first applied one ends the search. With any other value a recipient goes through all the routes
// that match it.
bool CRouter::StopsAtFirstApplied() const
{
    const char* value = routeMatching.data ? routeMatching.data : "";
    return strcasecmp(value, "Priority") == 0 || strcasecmp(value, "Best") == 0;
}

int CRouter::Configure(CConfig* config, CXMLElement* root, int flag)
{
    int result = CEmailProcess::Configure(config, root, flag);
    if (config && GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    // Without a configuration the routes and language settings in use stay as they are.
    if (!config)
        return result;
    routeMatching.Set(0, nullptr);
    config->GetString(root, ConfigKey("router:routematching"), routeMatching);
    // Loaded once and kept over later calls. A failed load drops the object again, so language
    // routing is skipped and the next Configure makes another attempt.
    if (!languageIdentifier) {
        Log(kLogMessage, kLogDebug, "Initializing language matchers...");
        languageIdentifier = std::make_unique<CLanguageIdentifier>();
        if (languageIdentifier->Load(languageConfigPath.c_str()) == kLanguageOk) {
            Log(kLogMessage, kLogDebug, "Language matchers initialized.");
        } else {
            Log(kLogError, kLogCritical, "Could not initialize language matchers");
            languageIdentifier.reset();
        }
    }
    // Comes after the load, because the identifier's languages decide which keys are read.
    ConfigureLanguages(*config, root);

    // Rebuilt from record 0 up to the first record without a name; the route object made for that
    // record is dropped.
    routes.clear();
    for (int32_t record = 0;; ++record) {
        auto route = std::make_unique<CRoute>();
        route->languageIdentifier = languageIdentifier.get();
        if (route->Load(record, *config, root, GetLog()) == 0)
            break;
        routes.push_back(std::move(route));
    }
    SortRoutes();
    return result;
}

void CRouter::ConfigureLanguages(CConfig& config, CXMLElement* root)
{
    languageRouting = 0;
    config.GetBool(root, ConfigKey("router:languageenable"), &languageRouting);
    if (!languageRouting || !languageIdentifier)
        return;
    CWildList* patterns = nullptr;
    config.GetWildList(root, ConfigKey("router:languagercptto"), &patterns);
    if (!patterns)
        return;
    languageRecipients.reset(patterns);
    CLog* log = GetLog();
    // Tested first, so that the joined text is not built when it would not be logged.
    if (log && log->GetLevel() > 3 && log->Passes(kLogMessage, kLogFull)) {
        CStr joined;
        languageRecipients->JoinItems(joined, ",", 0, 0);
        Log(kLogMessage, kLogFull, "Performing language routing for %s", joined.data ? joined.data : "");
    }
    languageEnabled.clear();
    languageDestinations.clear();
    auto read = [&](CConfigKey enableKey, CConfigKey destinationKey) {
        int32_t enabled = 0;
        config.GetBool(root, enableKey, &enabled);
        CStr destination;
        config.GetString(root, destinationKey, destination);
        languageEnabled.push_back(enabled);
        languageDestinations.emplace_back(destination.data ? destination.data : "");
    };
    // Both vectors get one entry for each language in the identifier's order, so a language's
    // index also finds its destination. The unmatched entry follows them: with three languages it
    // is entry 3, and RouteByLanguage relies on it being last.
    for (int32_t i = 0; i < languageIdentifier->LanguageCount(); ++i) {
        const std::string& code = languageIdentifier->Language(i)->code;
        const std::string enableKey = ConfigKeyPrefix("router:languageenable") + code;
        const std::string destinationKey = ConfigKeyPrefix("router:languagedest") + code;
        read(enableKey.c_str(), destinationKey.c_str());
    }
    read(ConfigKey("router:languageenableunmatched"), ConfigKey("router:languagedestunmatched"));
}

// Lower priority numbers go first, and a longer shortest pattern counts as more specific. Given
// priority 1 with length 5 and priority 2 with length 9, "Priority" puts the former ahead and
// "Best" the latter. Any other value leaves the order of the configuration.
void CRouter::SortRoutes()
{
    const char* value = routeMatching.data ? routeMatching.data : "";
    if (strcasecmp(value, "Priority") == 0) {
        std::sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) {
            if (a->priority != b->priority)
                return a->priority < b->priority;
            return a->shortestPattern > b->shortestPattern;
        });
    } else if (strcasecmp(value, "Best") == 0) {
        std::sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) {
            if (a->shortestPattern != b->shortestPattern)
                return a->shortestPattern > b->shortestPattern;
            return a->priority < b->priority;
        });
    }
}

void CRouter::AddLocalAddresses(CLocalAddressTable* table)
{
    if (!table)
        return;
    for (const auto& route : routes) {
        if (!route->enabled)
            continue;
        // The patterns go in as configured, wildcards included.
        for (int32_t i = 0; i < route->recipients.count; ++i)
            table->Add(route->recipients.items[i], kLocalRoute);
    }
}

void CRouter::ProcessInPlace(CEmailStore* workStore, CEmail& email)
{
    // Routes run first, so language routing works on the recipients they leave.
    if (!routes.empty())
        RouteRecipients(email);
    if (languageRouting && languageIdentifier && languageRecipients)
        RouteByLanguage(email);
}

// The count returned covers the addresses found, also those destinations already held, so a caller
// can see a hit although nothing was added. A maximum below 1 turns extraction off.
int32_t CRouter::Extract(const CRouteRule& rule, const char* text, CDestinationSet& destinations, CStr& actions)
{
    if (!text || !*text || rule.extractMaximum < 1)
        return 0;
    CEmailAddressList found;
    int32_t count = 0;
    // An empty marker is treated like one that is not set.
    const char* start = rule.extractStart.data && *rule.extractStart.data ? rule.extractStart.data : nullptr;
    const char* end = rule.extractEnd.data && *rule.extractEnd.data ? rule.extractEnd.data : nullptr;
    // Asks for what is left of the maximum: with 5 allowed and 2 counted so far, 3 more. A span
    // longer than the limit is cut there, and its tail is not searched.
    auto search = [&](const char* from, const char* to) {
        size_t length = std::min<size_t>(static_cast<size_t>(to - from), kExtractSpanLimit);
        count += FindAddressesInText(std::string_view(from, length), rule.extractMaximum - count,
                                     kExtractSpanLimit, found);
    };
    // Without a start marker there is a single span, from the beginning of text to the first end
    // marker, or to the end of text when there is none.
    if (!start) {
        const char* stop = end ? StrFindNoCaseSz(text, end) : nullptr;
        search(text, stop ? stop : text + std::strlen(text));
    } else {
        const char* position = text;
        while (count < rule.extractMaximum) {
            const char* marker = StrFindNoCaseSz(position, start);
            if (!marker)
                break;
            const char* span = marker + std::strlen(start);
            const char* stop = end ? StrFindNoCaseSz(span, end) : nullptr;
            if (stop) {
                search(span, stop);
                position = stop + std::strlen(end);
            } else {
                search(span, span + std::strlen(span));
                position = span;
            }
        }
    }
    bool first = true;
    for (int32_t i = 0; i < found.count; ++i) {
        const char* address = found.GetAddressText(i);
        // This also drops an address found twice in the same text, as the first one is in the set
        // before the second is tested.
        if (!address || destinations.Contains(address))
            continue;
        if (first) {
            AddAction(actions, "rerouted to extracted ");
            first = false;
        } else {
            actions.AppendSz(", ");
        }
        actions.AppendSz(address);
        destinations.Add(address);
    }
    return count;
}

void CRouter::RouteRecipients(CEmail& email)
{
    CDestinationSet destinations;
    const CRoute* lastTaken = nullptr;
    const bool stopAtFirst = StopsAtFirstApplied();
    for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i) {
        // A copy, because the envelope's entry may be removed while later routes still need the
        // address.
        const std::string recipient = email.envelope.GetRecipient(i) ? email.envelope.GetRecipient(i) : "";
        bool removed = false;
        // Takes the current recipient out at most once, however many routes and rules ask for it.
        // Stepping i back makes the loop's ++i land on the recipient that moved into the freed
        // place: after a removal at 2, the next one is read at 2 as well.
        auto removeCurrent = [&](const CRoute& route) {
            if (route.keepRecipient || removed)
                return;
            if (RemoveRecipientAddress(email, recipient.c_str(), route.retainTo != 0)) {
                removed = true;
                --i;
            }
        };
        for (const auto& routePointer : routes) {
            const CRoute& route = *routePointer;
            if (!route.enabled || route.recipients.FindMatchSz(recipient.c_str()) < 0)
                continue;
            // A message whose direction is 0 passes whatever the route's setting.
            const int32_t direction = email.GetDirection(GetLocalDomains(), true);
            if (direction != 0 && !route.TakesDirection(direction)) {
                Log(kLogMessage, kLogFull, "Router '%s' did not match directions to be processed", route.name.data);
                continue;
            }
            lastTaken = &route;
            bool applied = false;
            // The route's own server is the starting value, which a matching rule can replace.
            int32_t force = route.force;
            std::string server = route.forcedServer.data ? route.forcedServer.data : "";
            int32_t port = route.forcedPort;
            CStr actions;
            std::string matchedRule;
            bool ruleMatched = false;
            // The rules are not left at the first match, so their actions add up and a later rule
            // is tested on the email as earlier ones tagged it. The log names the last rule that
            // matched.
            for (const auto& rulePointer : route.rules) {
                const CRouteRule& rule = *rulePointer;
                if (rule.Match(email) != kRuleMatched)
                    continue;
                matchedRule = rule.name.data ? rule.name.data : "";
                int32_t extracted = 0;
                if (rule.extraction == kExtractSubject) {
                    extracted = Extract(rule, email.subjectField.GetText(nullptr), destinations, actions);
                } else if (rule.extraction == kExtractBody) {
                    CHTMLText display;
                    if (email.WriteDisplayText(display, 0, nullptr, nullptr) == kMimeOk) {
                        display.ToPlainText(0);
                        extracted = Extract(rule, display.text.data, destinations, actions);
                    }
                }
                // Extracted addresses count like a destination: either one takes the place of the
                // recipient, unless the route keeps it.
                if (rule.destination.length > 0 || extracted > 0)
                    removeCurrent(route);
                ruleMatched = true;
                // Taken over as a set: a rule that lacks the switch, the server or the port leaves
                // the values found so far. Of several complete rules the last one wins.
                if (rule.force && rule.forcedServer.length > 0 && rule.forcedPort != 0) {
                    force = rule.force;
                    server = rule.forcedServer.data;
                    port = rule.forcedPort;
                }
                if (rule.subjectTag.length > 0) {
                    CStr subject(rule.subjectTag.length, rule.subjectTag.data);
                    const char* old = email.subjectField.Get();
                    // 9 is the length of the placeholder. A tag of "[LIST] " and the placeholder
                    // turns "Hello" into "[LIST] Hello"; a tag without the placeholder replaces
                    // the old subject altogether.
                    subject.ReplaceAllSz(9, "<subject>", old ? old : "", nullptr);
                    email.subjectField.Set(subject.data);
                    AddAction(actions, "tagged subject");
                }
                if (rule.contentTag.length > 0) {
                    CStr tag("\r\n");
                    tag.AppendRaw(rule.contentTag.length, rule.contentTag.data);
                    email.AppendToBody(tag, 0);
                    AddAction(actions, "tagged content");
                }
                if (rule.headerTag.length > 0) {
                    email.SetHeader(rule.headerTag.data, rule.headerTagValue.data ? rule.headerTagValue.data : "");
                    AddAction(actions, "added header tag");
                }
                if (rule.destination.length > 0 && std::strcmp(rule.destination.data, "Not Configured") != 0 &&
                    destinations.Add(rule.destination.data)) {
                    AddAction(actions, "rerouted to ");
                    actions.AppendSz(rule.destination.data);
                }
            }
            if (force && !server.empty() && port != 0) {
                email.metaValues.AddRecipientRoute(recipient.c_str(), server.c_str(), port);
                email.SaveRecipientRoutes();
                const char* subject = email.subjectField.Get();
                Log(kLogMessage, kLogDebug,
                    "Router '%s' forcing delivery of '%s' (%s) through server '%s:%ld' for recipient <%s>",
                    route.name.data, subject ? subject : "", email.GetName(), server.c_str(), static_cast<long>(port),
                    recipient.c_str());
                // This shortens the log text; what the rules did to the email stays. The text also
                // makes the route count as applied below, even when no rule matched.
                actions.Set(0, nullptr);
                actions.AppendSz("forced server");
            }
            // The default is for an email that none of the rules matched; a matching rule without
            // a destination does not fall back to it.
            if (!ruleMatched && route.defaultDestination.length > 0) {
                applied = true;
                removeCurrent(route);
                destinations.Add(route.defaultDestination.data);
            }
            std::string prefix = "Router '" + std::string(route.name.data ? route.name.data : "");
            if (!matchedRule.empty())
                prefix += " (" + matchedRule + ")";
            prefix += "' ";
            const char* subject = email.subjectField.Get();
            if (ruleMatched || actions.length > 0) {
                Log(kLogMessage, kLogFull, "%s%s '%s' <%s>", prefix.c_str(), actions.data ? actions.data : "",
                    subject ? subject : "", email.GetName());
                applied = true;
            } else if (route.defaultDestination.length > 0) {
                Log(kLogMessage, kLogFull, "%ssent '%s' (%s) to '%s'", prefix.c_str(), subject ? subject : "",
                    email.GetName(), route.defaultDestination.data);
            } else {
                Log(kLogMessage, kLogFull, "%ssent '%s' (%s) to '%s' (no default destination configured)",
                    prefix.c_str(), subject ? subject : "", email.GetName(), recipient.c_str());
            }
            // A route that took the recipient but had no matching rule, forced server or default
            // destination leaves applied false, so the next route gets its turn.
            if (applied && stopAtFirst)
                break;
        }
    }
    if (!lastTaken)
        return;
    // Done after the recipient loop, so a destination is not itself put through the routes in this
    // call. The last route taken, for whichever recipient, decides for the whole set whether the
    // To field is extended.
    for (const std::string& destination : destinations.Names()) {
        CEmailAddress address(destination.c_str(), nullptr);
        const char* plain = address.GetAddress();
        if (!plain || !*plain)
            continue;
        // The To field gets the destination as written, while the envelope gets the bare address
        // taken from it.
        if (!lastTaken->bcc && !lastTaken->retainTo) {
            email.toField.AddText(destination.c_str());
            email.toField.SetChanged();
            email.envelope.AddRecipient(plain);
        } else {
            email.envelope.AddRecipient(plain);
            email.SetModified(1);
        }
    }
}

void CRouter::RouteByLanguage(CEmail& email)
{
    int32_t index = -1;
    double score = 0;
    // Classified once, before the envelope is emptied; the recipients share the result.
    const bool classified = languageIdentifier->Classify(email, &index, &score) == kLanguageOk;
    const char* subjectText = email.subjectField.Get();
    const std::string subject = subjectText ? subjectText : "";
    std::vector<std::string> old;
    // The envelope is emptied first and refilled below in the old order, with either the old
    // address or a language's destination for each recipient.
    while (email.envelope.GetRecipientCount() > 0) {
        old.emplace_back(email.envelope.GetRecipient(0) ? email.envelope.GetRecipient(0) : "");
        email.envelope.RemoveRecipient(0);
    }
    // The place of the entry for unmatched languages, or -1 when no entries were read, in which
    // case the recipients are kept.
    const int32_t unmatched = static_cast<int32_t>(languageEnabled.size()) - 1;
    // Looks first, so that an address already put back, perhaps as the destination of another
    // recipient, is not added twice.
    auto keep = [&](const std::string& recipient) {
        if (email.envelope.FindRecipient(recipient.c_str()) < 0)
            email.envelope.AddRecipient(recipient.c_str());
    };
    for (const std::string& recipient : old) {
        const char* id = email.GetName();
        if (languageRecipients->FindMatchSz(recipient.c_str()) < 0) {
            Log(kLogMessage, kLogDebug,
                "Language Router '%s' (%s) for %s not re-routed, does not match any route list wildcard entries",
                subject.c_str(), id, recipient.c_str());
            keep(recipient);
        } else if (!classified || unmatched < 0) {
            Log(kLogMessage, kLogDebug, "Language Router '%s' (%s) for %s not re-routed", subject.c_str(), id,
                recipient.c_str());
            keep(recipient);
        } else if (index >= 0 && index < unmatched) {
            // With four entries unmatched is 3, so indexes 0 to 2 lead here and name a language,
            // while an index of -1 goes on to the unmatched entry.
            const char* language = languageIdentifier->Language(index)->displayName.c_str();
            if (languageEnabled[index] && !languageDestinations[index].empty()) {
                Log(kLogMessage, kLogFull,
                    "Language Router '%s' (%s) for %s matched language pattern matcher '%s' and rerouted to %s",
                    subject.c_str(), id, recipient.c_str(), language, languageDestinations[index].c_str());
                email.envelope.AddRecipient(languageDestinations[index].c_str());
            } else {
                Log(kLogMessage, kLogDebug,
                    "Language Router '%s' (%s) for %s matched disabled language pattern matcher '%s'",
                    subject.c_str(), id, recipient.c_str(), language);
                keep(recipient);
            }
        } else if (languageEnabled[unmatched] && !languageDestinations[unmatched].empty()) {
            Log(kLogMessage, kLogFull,
                "Language Router '%s' (%s) for %s unmatched by language pattern matchers and rerouted to %s",
                subject.c_str(), id, recipient.c_str(), languageDestinations[unmatched].c_str());
            email.envelope.AddRecipient(languageDestinations[unmatched].c_str());
        } else {
            Log(kLogMessage, kLogDebug,
                "Language Router '%s' (%s) for %s unmatched by language pattern matchers and not rerouted, "
                "unmatched routing disabled",
                subject.c_str(), id, recipient.c_str());
            keep(recipient);
        }
    }
    email.SetModified(1);
}
