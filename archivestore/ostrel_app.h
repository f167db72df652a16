// The application object of the archive store service "ostrel": the
// service framework with the store and its three components, the
// administration port 23021, and a hardened unit when installed.
#pragma once

#include "host/service_app.h"

#include <memory>

class CArchiveStore;
class CArchiveServerComponent;

class COstrelApp : public CServiceApp {
public:
    explicit COstrelApp(const char* version);
    ~COstrelApp() override;

    int Configure(CConfig* config, CXMLElement* root, int flag) override { return 1; }
    int BuildComponents() override;
    // "-rebuild": makes the index again from the packs alone, while the
    // service does not run. The exit code says whether it succeeded.
    int ProductCommandLine() override;
    void ListProductOptions(COptionList& out) override;
    // The service, its administration and its index: none of the mail
    // server's tests and tools.
    bool OffersOptions(OptionGroup group) const override;
    // The administration server's multiplexers, then the index and query ports.
    void RegisterMultiplexers() override;
    // A pause stops the indexing, never the intake: adds are still taken
    // and spooled and queries answered, so the queue grows.
    void OnPause() override;
    void OnContinue() override;
    int ServesWhilePaused() override { return 1; }
    CArchiveStore& Store() { return *store; }
    // Its statistics are "ostrel…"; versions before kept them as the mail
    // server's "email…" files.
    const char* StatisticsSeries() const override { return "ostrel"; }
    const char* LegacyStatisticsSeries() const override { return "email"; }

private:
    std::unique_ptr<CArchiveStore> store;
    CArchiveServerComponent* indexServer = nullptr;  // owned by the component list
    CArchiveServerComponent* queryServer = nullptr;  // owned by the component list
};
