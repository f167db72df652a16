// An Exchange organisation's configuration in the directory, read and set
// through the directory access (users/directory/adsi.h): its servers and
// the one on this machine, a server's version, SMTP input bindings, smart
// host (an SMTP virtual server's, or the send connectors' from 2007 on,
// creating "Tarnwick Outbound Processing" when none routes all mail), and
// the journal recipient of the mailbox databases with envelope journaling.
// Also the version detection from the registry. A caller constructs one,
// loads it, runs operations and lets it go; nothing is kept between them.
//
// Every operation returns an ADSIResult code (kADSIMultipleServers when
// several servers are found and none is chosen) and writes its failure
// texts into messages ("Failed to … (0x%x)"), replacing what it held
// unless the operation says the text is appended.
#pragma once

#include "mailcore/exchange/exchange_access.h"
#include "platform/registry_key.h"
#include "users/directory/adsi.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The directory an operation works on and the account it binds with;
// callers give no domain and the machine name as host.
struct ExchangeDirectory {
    std::string domain;
    std::string host;
    std::string user;
    std::string password;
};

// The name of the send connector this system creates.
inline constexpr char kOwnSendConnector[] = "Tarnwick Outbound Processing";
// The "heuristics" bit of envelope journaling.
inline constexpr long kEnvelopeJournaling = 512;

class CExchangeConfig : public CADSI {
public:
    using CADSI::CADSI;

    // The DNs and common names of the organisation's Exchange servers: 0
    // when at least one was found, else kADSINotPresent.
    int FindServers(const ExchangeDirectory& directory, std::vector<std::string>* dns,
                    std::vector<std::string>* names, std::string* messages);
    // An index other than -1 stays; one name gives 0; otherwise the name
    // equal to this machine's host name (without case). 0 when the host
    // name cannot be read, else 1.
    static int SelectLocalServer(const std::vector<std::string>& names, int* index);
    // The objects of a category below the Exchange configuration: 0,
    // kADSISearchFailed when there are none, kADSINotPresent on failures.
    int FindObjects(const ExchangeDirectory& directory, const std::string& category, std::vector<std::string>* dns,
                    std::vector<std::string>* names, std::string* messages);

    // The selected server's "serialNumber" and its version code (left as
    // given when the server has none): 0, or kADSIBindFailed.
    int GetServerVersion(const ExchangeDirectory& directory, int index, std::string* versionText, int32_t* version,
                         std::string* messages);
    // The SMTP input: the default receive connector's bindings from 2007
    // on (a binding starting with ":" gets "0.0.0.0" in front), else SMTP
    // virtual server number's (a binding gets a trailing ":").
    int SetSMTPBindings(const ExchangeDirectory& directory, int index, long virtualServer, const std::string& binding,
                        std::string* messages);
    int GetSMTPBindings(const ExchangeDirectory& directory, int index, long virtualServer,
                        std::vector<std::string>* bindings, std::string* messages);
    // Routes outbound mail through smartHost (empty: switches it off).
    int SetSmartHost(const ExchangeDirectory& directory, int index, int type, long virtualServer,
                     const std::string& smartHost, std::string* messages);
    int GetSmartHost(const ExchangeDirectory& directory, int index, long virtualServer, int* type,
                     std::string* smartHost, std::string* messages);
    // Creates the send connector cn=name for addressSpace through smartHost
    // in every routing group's connector container; texts are appended.
    // 0, kADSIError or kADSISearchFailed.
    int CreateSendConnector(const ExchangeDirectory& directory, const std::string& name,
                            const std::string& addressSpace, const std::string& smartHost, std::string* messages);
    // The journal recipient of the first mailbox database that has one,
    // and the organisation's "heuristics".
    int GetJournalRecipient(const ExchangeDirectory& directory, int index, std::string* recipient, long* heuristics,
                            std::string* messages);
    // Sets the recipient in every mailbox database of the organisation and
    // envelope journaling in the organisation.
    int SetJournalRecipient(const ExchangeDirectory& directory, int index, const std::string& recipient,
                            std::string* messages);

private:
    struct Server {
        std::string dn;
        std::string name;
    };
    enum class ServerUse { Reading, Changing, Bindings };

    // The server an operation works on, or, without one, the result that
    // ends the operation (kADSIOk for no server when that is no failure).
    struct Selection {
        int result = kADSIOk;
        std::optional<Server> server;
        int32_t version = kExchangeUnknown;  // SelectVersionedServer only
    };

    // Finds the servers and picks one.
    Selection SelectServer(const ExchangeDirectory& directory, int index, ServerUse use, std::string* messages);
    int ReadVersion(const ExchangeDirectory& directory, const Server& server, std::string* versionText,
                    int32_t* version, std::string* messages);
    // SelectServer, then the server's version; a version that cannot be
    // read ends the operation with noVersion said.
    Selection SelectVersionedServer(const ExchangeDirectory& directory, int index, ServerUse use,
                                    const char* noVersion, std::string* messages);
    // Binds the server's SMTP input: its default receive connector, or SMTP
    // virtual server number's; subject names it in failure texts.
    int OpenInput(const ExchangeDirectory& directory, const Server& server, bool receiveConnector,
                  long virtualServer, std::unique_ptr<CADsObject>* object, std::string* subject,
                  std::string* messages);
    // SelectVersionedServer, then OpenInput of the input its version has
    // (receive connectors or virtual servers, *connectors). Without *object
    // the return value is the operation's result.
    int OpenVersionedInput(const ExchangeDirectory& directory, int index, ServerUse use, const char* noVersion,
                           long virtualServer, std::unique_ptr<CADsObject>* object, std::string* subject,
                           bool* connectors, std::string* messages);
    // Binds the object with the DN at directory's prefix.
    HResult Bind(const ExchangeDirectory& directory, const std::string& dn, std::unique_ptr<CADsObject>* object);
    int OpenOrganization(const ExchangeDirectory& directory, const std::string& serverDN,
                         std::unique_ptr<CADsObject>* organization, std::string* messages);
    int OpenMailboxDatabases(const ExchangeDirectory& directory,
                             std::vector<std::unique_ptr<CADsObject>>* databases, std::string* messages);
    int SmartHostOfVirtualServer(const ExchangeDirectory& directory, const Server& server, long virtualServer,
                                 int type, const std::string& smartHost, std::string* messages);
    int SmartHostOfConnectors(const ExchangeDirectory& directory, const std::string& smartHost,
                              std::string* messages);
};

// The version code of a "serialNumber" text (ExchangeVersion):
// "Version 6.5" 2003, "Version 8." 2007, "Version 14." 2010, "Version
// 15." 2013, "Version 6.0" 2000, without regard to case; else unknown.
int32_t ExchangeVersionFromSerial(const std::string& serial);

// Whether Exchange is installed (1) or not (0) by its registry keys, or
// present by the application's "ExchangeForcePresent" switch; the code is
// written only when the release was recognised, the findings go to trace
// when given, the registry is the store at registryStore.
int GetExchangeVersion(int32_t* version, std::string* trace,
                       const std::string& registryStore = CRegistryKey::kDefaultStore);
