// The service components of the archive store: the Indexer (section
// "indexer": the store's folders, limits and packer share), the IndexServer
// ("indexserver") and the QueryServer ("queryserver"), each server with its
// port, host and allowed addresses.
#pragma once

#include "core/service/component.h"

#include <memory>

class CArchiveStore;
class CConfig;
class CXMLElement;
struct ArchiveStoreSettings;
class CMultiplexedServer;
class CArchiveDataServer;
class CLoginThrottle;

class CIndexerComponent : public CServiceAppComponent {
public:
    // store is not owned and outlives the component.
    explicit CIndexerComponent(CArchiveStore& store);
    // The folders and limits are read once: a changed data folder counts
    // from the next start. The nice share and the disk reserve apply at
    // once.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    void Stop() override;
    int64_t GetMemoryUsage(CStr& report) override { return static_cast<int64_t>(sizeof *this); }
    // That adds are refused, while the data folder is below its reserve.
    std::vector<std::string> StatusWarnings() override;

private:
    CArchiveStore& store;
    bool opened = false;
};

// The store's settings of section "indexer".
ArchiveStoreSettings ReadArchiveStoreSettings(CConfig* config, CXMLElement* root);

// A server component: configures its server from its section (port, host
// 127.0.0.1 by default, allowed addresses, connections per address) and the
// store's administrator password, and starts it listening.
class CArchiveServerComponent : public CServiceAppComponent {
public:
    // Takes the server over; allowedKey is the section's list of allowed
    // client addresses.
    CArchiveServerComponent(const char* displayName, const char* section, const char* allowedKey,
                            CArchiveDataServer* server, int defaultPort);
    ~CArchiveServerComponent() override;
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    void Stop() override;
    int64_t GetMemoryUsage(CStr& report) override { return static_cast<int64_t>(sizeof *this); }
    CArchiveDataServer* DataServer() const { return server.get(); }

private:
    const char* allowedKey;
    std::unique_ptr<CArchiveDataServer> server;
    int defaultPort;
};
