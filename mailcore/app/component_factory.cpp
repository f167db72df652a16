// The fixed places of the component set and their stand-ins.
#include "mailcore/app/component_factory.h"

#include "mailcore/pipeline/mail_stores.h"
#include "mailcore/app/stand_in_component.h"
#include "mailcore/app/stand_in_process.h"
#include "mailcore/exchange/exchange_unavailable.h"

namespace {

const ComponentPlace kComponentPlaces[kComponentCount] = {
    {"SMTP Server", "smtpserver", 0},
    {"POP3 Reader", "pop3reader", 0},
    {"SMTP Relay", "smtpsender", 0},
};

const ComponentPlace kProcessPlaces[kProcessCount] = {
    {"SMTP Splitter", "smtpsplitter", 0},
    {"SPAM Blocker", "spamblocker", 0},
    {"Antivirus", "antivirus", 1},
    {"Blocker", "blocker", 0},
    {"Censor", "censor", 0},
    {"Responder", "responder", 1},
    {"Router", "router", 1},
    {"Group", "groupdistributer", 1},
    {"Alerter", "alerter", 1},
    {"Attachments", "attach", 1},
    {"IMAP Push", "imappush", 0},
    {"Web Folders", "webfolders", 0},
    {"Archiver", "archiver", 1},
    {"Legitimizer", "legitimizer", 0},
    {"Market", "market", 0},
    {"Adverts", "advert", 0},
    {"Secure", "secure", 0},
};

// The stores each component is lent, as the real component takes them.
std::vector<CMailStores::Role> StandInStoreRoles(MailComponentId id)
{
    switch (id) {
    case kComponentSMTPServer:
        return {CMailStores::kRecv, CMailStores::kIn};
    case kComponentPOP3Reader:
        return {CMailStores::kRecv, CMailStores::kIn, CMailStores::kProcess};
    case kComponentSMTPRelay:
        return {CMailStores::kQueue, CMailStores::kOut, CMailStores::kRetry, CMailStores::kError, CMailStores::kSent};
    // The count is not a place. It is listed to make the switch cover the whole enum, and it ends
    // at the empty list below.
    case kComponentCount:
        break;
    }
    return {};
}

}  // namespace

const ComponentPlace& CComponentFactory::ComponentPlaceOf(MailComponentId id)
{
    return kComponentPlaces[id];
}

const ComponentPlace& CComponentFactory::ProcessPlaceOf(MailProcessId id)
{
    return kProcessPlaces[id];
}

std::unique_ptr<CServiceAppComponent> CComponentFactory::NewComponent(MailComponentId id,
                                                                      const ComponentWiring& wiring) const
{
    if (components[id]) {
        if (std::unique_ptr<CServiceAppComponent> made = components[id](wiring))
            return made;
    }
    const ComponentPlace& place = kComponentPlaces[id];
    return std::make_unique<CStandInComponent>(place.displayName, place.section, StandInStoreRoles(id));
}

std::unique_ptr<CEmailProcess> CComponentFactory::NewProcess(MailProcessId id, const ComponentWiring& wiring) const
{
    if (processes[id]) {
        if (std::unique_ptr<CEmailProcess> made = processes[id](wiring))
            return made;
    }
    const ComponentPlace& place = kProcessPlaces[id];
    auto standIn = std::make_unique<CStandInProcess>(place.displayName, place.section);
    standIn->runOnSubmitted = place.runOnSubmitted;
    return standIn;
}

std::unique_ptr<CExchangeAccess> CComponentFactory::NewExchangeAccess() const
{
    // The maker's result is returned as it is, without the second fallback that components and
    // processes have for an empty one.
    if (exchangeAccess)
        return exchangeAccess();
    return std::make_unique<CUnavailableExchangeAccess>();
}
