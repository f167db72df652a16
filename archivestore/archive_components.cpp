// The archive store's components.
#include "archivestore/archive_components.h"

#include "archivestore/archive_data_server.h"
#include "archivestore/archive_store.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "host/service_app.h"
#include "host/service_server.h"
#include "net/http_server.h"
#include "net/ip_match_list.h"

#include <algorithm>
#include <cstdio>
#include <openssl/crypto.h>

namespace {

// Connects the archive store and its servers to the service's configuration. The indexer component
// reads the settings, opens the store on its first successful Configure and afterwards passes on
// only the values that can change while it runs. Each server component sets up its port, address
// share, password and address lists before it asks the application to start listening. Both can be
// configured again, so each Configure has to cope with a store or server already in use.
std::string ConfiguredText(CConfig* config, CXMLElement* root, const char* key, const char* fallback)
{
    CStr text;
    config->GetString(root, key, text);
    return text.length > 0 ? std::string(text.data, static_cast<size_t>(text.length)) : std::string(fallback);
}

// A size in megabytes: the configured value, or the descriptor's default for
// an absent key; fallback when the key is undefined or the value is below
// least (a negative reserve, an empty pack).
int64_t ConfiguredMegabytes(CConfig* config, CXMLElement* root, const char* key, int64_t fallback, int32_t least)
{
    int32_t value = 0;
    if (config->GetInt(root, key, &value) == -2 || value < least)
        return fallback;
    // Widened before the shift, as 5000 MB is 5242880000 bytes and would not fit in 32 bits.
    return static_cast<int64_t>(value) << 20;
}

}  // namespace

CIndexerComponent::CIndexerComponent(CArchiveStore& owner) : CServiceAppComponent("Indexer", "indexer"), store(owner)
{
}

ArchiveStoreSettings ReadArchiveStoreSettings(CConfig* config, CXMLElement* root)
{
    // The structure's own initial values serve as the fallbacks for the sizes below.
    ArchiveStoreSettings settings;
    config->GetInt(root, ConfigKey("indexer:nicejob"), &settings.niceJob);
    settings.dataFolder = ConfiguredText(config, root, ConfigKey("indexer:dir"), "archive/");
    settings.inputFolders[0] = ConfiguredText(config, root, ConfigKey("indexer:inputdir_eml"), "archive/queue/");
    settings.inputFolders[1] = ConfiguredText(config, root, ConfigKey("indexer:inputdir_xml"), "temp/attachxml/");
    // A reserve of 0 is accepted, while the sizes after it must be at least 1 MB.
    settings.diskReserve = ConfiguredMegabytes(config, root, ConfigKey("indexer:diskreserve"), settings.diskReserve, 0);
    settings.maxFile = ConfiguredMegabytes(config, root, ConfigKey("indexer:maxfile"), settings.maxFile, 1);
    settings.packSize = static_cast<uint64_t>(
        ConfiguredMegabytes(config, root, ConfigKey("indexer:packsize"), static_cast<int64_t>(settings.packSize), 1));
    settings.textLimit = static_cast<size_t>(
        ConfiguredMegabytes(config, root, ConfigKey("indexer:textlimit"), static_cast<int64_t>(settings.textLimit), 1));
    config->GetInt(root, ConfigKey("queryserver:threads"), &settings.queryThreads);
    // Values out of range are pulled to the nearest bound rather than refused: 0 threads become 1,
    // and 500 become 64.
    settings.queryThreads = std::clamp(settings.queryThreads, 1, 64);
    config->GetInt(root, ConfigKey("queryserver:timeout"), &settings.queryTimeout);
    settings.queryTimeout = std::clamp(settings.queryTimeout, 1, 3600);
    config->GetInt(root, ConfigKey("queryserver:maxbatch"), &settings.maxBatch);
    settings.maxBatch = std::clamp(settings.maxBatch, 1, 100000);
    return settings;
}

// The settings are read in full on every call, but once the store is open only the nice share and
// the disk reserve are taken from them; the others wait until the store is opened again.
int CIndexerComponent::Configure(CConfig* config, CXMLElement* root, int)
{
    ArchiveStoreSettings settings = ReadArchiveStoreSettings(config, root);
    store.SetNiceJob(settings.niceJob);
    if (opened) {
        // Compared before the new reserve is set, so the log tells of real changes only.
        if (settings.diskReserve != store.DiskReserve() && GetLog())
            GetLog()->Printf(kLogConfig, kLogGeneral, "The disk reserve is now %lld MB",
                             static_cast<long long>(settings.diskReserve >> 20));
        store.SetDiskReserve(settings.diskReserve);
        return 1;
    }
    if (store.Open(settings, GetLog()) != kStoreOk) {
        if (GetLog())
            GetLog()->Printf(kLogError, kLogCritical, "The archive store cannot open its folders under %s",
                             settings.dataFolder.c_str());
        // opened stays false, so a later Configure tries to open the store again.
        return 0;
    }
    opened = true;
    return 1;
}

std::vector<std::string> CIndexerComponent::StatusWarnings()
{
    const ArchiveStoreStatus status = store.Status();
    // A store that is not open gives no warning, whatever its status says.
    if (!opened || !status.belowReserve)
        return {};
    char line[160];
    // The status counts in KiB, so 524288 is shown as 512 MB.
    snprintf(line, sizeof line, "Adds are refused: %.0f MB free, below the disk reserve of %.0f MB",
             status.diskKiB / 1024, status.reserveKiB / 1024);
    return {line};
}

void CIndexerComponent::Stop()
{
    store.Close();
    // Lets a later Configure open the store again with the settings of that time.
    opened = false;
}

// Only the pointer allowed is kept, not its text, so the string must outlive the component; a
// literal does. The server belongs to the component from here on.
CArchiveServerComponent::CArchiveServerComponent(const char* displayName, const char* section,
                                                 const char* allowed, CArchiveDataServer* owned, int port)
    : CServiceAppComponent(displayName, section), allowedKey(allowed), server(owned), defaultPort(port)
{
}

// Defined here because the header only declares CArchiveDataServer, and unique_ptr needs the
// complete type to delete it.
CArchiveServerComponent::~CArchiveServerComponent() = default;

int CArchiveServerComponent::Configure(CConfig* config, CXMLElement* root, int)
{
    // The qualified name runs the base class's Configure itself, not an override further down.
    server->CMultiplexedServer::Configure(config, root, GetSectionName(), defaultPort, 0, GetLog());
    int32_t share = 0;
    config->GetInt(root, ConfigParam("connectionsperaddress"), &share, GetSectionName());
    server->SetAddressShare(share);
    CStr password;
    config->GetPassword(root, ConfigKey("administrator:password"), password);
    server->SetPassword(password);
    // Wipes this local copy once the server has been given the password, so that it does not
    // linger in freed memory.
    if (password.data)
        OPENSSL_cleanse(password.data, static_cast<size_t>(password.length));
    CSZList* allowed = ReadIPList(config, root, allowedKey, GetLog(), "Allowing");
    CSZList* refused = nullptr;
    // The match list is made once and kept; configuring again only replaces the lists in it.
    if (!server->plain.socket.matchList)
        server->plain.socket.matchList = std::make_unique<CIPMatchList>();
    server->plain.socket.matchList->SetLists(&allowed, &refused, nullptr);
    // Comes last, so that the password and the allowed addresses are in place before the first
    // connection is taken.
    if (CServiceApp* app = ServiceAppOf(*this))
        app->StartListeningServer(server.get());
    return 1;
}

void CArchiveServerComponent::Stop()
{
    // The server object stays, so DataServer still returns it after the stop.
    server->StopListening();
}
