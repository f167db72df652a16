// The router: changes where a message goes. For each envelope recipient the
// configured routes whose patterns and directions fit run their rules; a
// matching rule reroutes, extracts addresses from the subject or body,
// forces delivery through a server or tags the message; a route whose rules
// do not match can send the recipient's copy to its default destination.
// Language routing then replaces the recipients it applies to by the
// destination set for the language of the message text. The router always
// passes the message on.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/rules/wild_list.h"
#include "mailcore/pipeline/email_process.h"
#include "mailcore/router/route.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDestinationSet;
class CLanguageIdentifier;

class CRouter : public CEmailProcess {
public:
    std::vector<std::unique_ptr<CRoute>> routes;
    CStr routeMatching;  // "Priority" or "Best" sort and stop at the first applied route
    int32_t languageRouting = 0;
    std::unique_ptr<CLanguageIdentifier> languageIdentifier;
    std::unique_ptr<CWildList> languageRecipients;
    std::vector<int32_t> languageEnabled;          // per language, then the unmatched case
    std::vector<std::string> languageDestinations; // likewise
    // The fingerprint configuration the language identifier loads.
    std::string languageConfigPath;

    // "Router", section "router"; also runs for submitted messages.
    CRouter();
    ~CRouter() override;

    // Reads the section: route matching, the language settings (loading
    // the identifier until it succeeds once) and the routes, sorted when
    // route matching asks for it. Returns the base configuration's result.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // Routes the message's recipients (and by its language).
    void ProcessInPlace(CEmailStore* workStore, CEmail& email) override;
    bool MayTakeMessage() const override { return false; }
    // The recipient patterns of every enabled route as Route addresses.
    void AddLocalAddresses(CLocalAddressTable* table) override;

    // True when route matching is "Priority" or "Best" (any case).
    bool StopsAtFirstApplied() const;

private:
    void ConfigureLanguages(CConfig& config, CXMLElement* root);
    void SortRoutes();
    void RouteRecipients(CEmail& email);
    void RouteByLanguage(CEmail& email);
    // Adds what rule extracts from text to destinations and actions;
    // returns the number of addresses found.
    int32_t Extract(const CRouteRule& rule, const char* text, CDestinationSet& destinations, CStr& actions);
};
