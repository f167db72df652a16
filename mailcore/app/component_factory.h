// The mail server's component set: which object takes each place of the
// fixed start-up order. The mail server application asks the factory for
// every component and process in that order; a place without a maker gets a
// stand-in with the place's name and section (a stand-in process passes
// every message on unchanged).
//
// The product fills the factory in app/component_table.cpp, one line per
// place. To put a built process (or component) in its stand-in's place,
// change that place's line there from nullptr to a maker and include the
// process's header at the top of that file:
//
//     factory.processes[kProcessCensor] = MakeProcess<CCensorProcess>;
//
// or, for a constructor that needs the wiring (user database, local
// addresses, processor, web pages), a captureless lambda:
//
//     factory.processes[kProcessRouter] = [](const ComponentWiring& w) -> std::unique_ptr<CEmailProcess> {
//         return std::make_unique<CRouterProcess>(w.userDB);
//     };
//
// The application registers the object, opens its log, hands a process to
// the e-mail processor and configures it through its section's main switch;
// the maker only creates it.
#pragma once

#include "mailcore/pipeline/email_process.h"

#include <cstdint>
#include <memory>

class CEmailProcessor;
class CExchangeAccess;
class CIPLocation;
class CLocalAddressTable;
class CMailServerApp;
class CServiceAppComponent;
class CUserDatabase;
class CWebPageHost;

// The components that stand before the processor, in start-up order.
enum MailComponentId : int32_t { kComponentSMTPServer, kComponentPOP3Reader, kComponentSMTPRelay, kComponentCount };

// The e-mail processes in their order of registration with the processor.
enum MailProcessId : int32_t {
    kProcessSMTPSplitter,
    kProcessSpamBlocker,
    kProcessAntivirus,
    kProcessBlocker,
    kProcessCensor,
    kProcessResponder,
    kProcessRouter,
    kProcessGroupDistributer,
    kProcessAlerter,
    kProcessAttachments,
    kProcessIMAPPush,
    kProcessWebFolders,
    kProcessArchiver,
    kProcessLegitimizer,
    kProcessMarket,
    kProcessAdverts,
    kProcessSecure,
    kProcessCount
};

// What a maker may hand to the object it creates; none of it is owned, and
// everything outlives the components.
struct ComponentWiring {
    CMailServerApp* app = nullptr;
    CUserDatabase* userDB = nullptr;  // null when the database could not be created
    CLocalAddressTable* localAddresses = nullptr;
    CEmailProcessor* processor = nullptr;  // null for the components made before it
    CIPLocation* ipLocator = nullptr;
    // Where pages of the web interface are added; null while the web
    // interface is off.
    CWebPageHost* webPages = nullptr;
};

using ComponentMaker = std::unique_ptr<CServiceAppComponent> (*)(const ComponentWiring& wiring);
using ProcessMaker = std::unique_ptr<CEmailProcess> (*)(const ComponentWiring& wiring);
using ExchangeAccessMaker = std::unique_ptr<CExchangeAccess> (*)();

// A maker for a process whose constructor takes no arguments.
template <class Process>
std::unique_ptr<CEmailProcess> MakeProcess(const ComponentWiring&)
{
    return std::make_unique<Process>();
}

// The fixed names of a place: display name, section, and whether its
// process also runs on submitted mail.
struct ComponentPlace {
    const char* displayName;
    const char* section;
    int runOnSubmitted;
};

class CComponentFactory {
public:
    // Every place starts without a maker: stand-ins throughout.
    ComponentMaker components[kComponentCount] = {};
    ProcessMaker processes[kProcessCount] = {};
    // The Exchange access of the Exchange integration; without one, the
    // access that answers Exchange is not available.
    ExchangeAccessMaker exchangeAccess = nullptr;

    static const ComponentPlace& ComponentPlaceOf(MailComponentId id);
    static const ComponentPlace& ProcessPlaceOf(MailProcessId id);

    // The component of the place: its maker's, else a stand-in. Never null.
    std::unique_ptr<CServiceAppComponent> NewComponent(MailComponentId id, const ComponentWiring& wiring) const;
    // The process of the place: its maker's, else a stand-in with the
    // place's submitted-mail flag. Never null.
    std::unique_ptr<CEmailProcess> NewProcess(MailProcessId id, const ComponentWiring& wiring) const;
    // The Exchange access: its maker's, else CUnavailableExchangeAccess.
    std::unique_ptr<CExchangeAccess> NewExchangeAccess() const;
};
