/*
 * Reads and changes the SMTP, smart-host and journaling settings that Exchange keeps in its
 * directory, on objects opened through Bind. An operation first picks a server with SelectServer;
 * the SMTP ones then read its serial number, because the version decides whether a setting lies in
 * connector objects or in a numbered SMTP virtual server. A Selection without a server ends the
 * operation with its result code, which can be kADSIOk, so callers test the server and not the
 * code. Changes are set with Put and written by SetInfo. GetExchangeVersion stands apart and looks
 * in a registry store instead.
 */
#include "mailcore/exchange/exchange_config.h"

#include "host/app.h"
#include "foundation/text/search.h"
#include "users/directory/adsi_search.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Ends in a comma so that the naming context can follow directly, as in "...,CN=Configuration," +
// "DC=example,DC=com".
constexpr char kConfigurationPrefix[] = "CN=Microsoft Exchange,CN=Services,CN=Configuration,";
constexpr char kAdministrativeGroups[] = "CN=Administrative Groups,";
// The routingList text of a connector for all SMTP addresses. It is compared as a whole, and
// CreateSendConnector builds the same text from the address space "*", so connectors made there
// match it.
constexpr char kRouteAll[] = "smtp:*;1";
constexpr char kNoServer[] = "No Exchange server found on this machine";
constexpr char kNoVersion[] = "Couldn't get Exchange server version on this machine";

// Text beyond 1023 characters is cut off, since vsnprintf keeps within the buffer and ends it with
// a null.
std::string Format(const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Replaces what messages held, so after several failures the caller sees the last one. A null
// messages drops the text.
void Say(std::string* messages, const std::string& text)
{
    if (messages)
        *messages = text;
}

// Adds to the text instead of replacing it; CreateSendConnector uses this to keep the notes made
// before it was called.
void Append(std::string* messages, const std::string& text)
{
    if (messages)
        *messages += text;
}

// True leads callers to receive and send connector objects, false to the numbered SMTP virtual
// server. A version left unknown counts as false.
bool UsesConnectors(int32_t version)
{
    return version == kExchange2007 || version == kExchange2010;
}

bool IsDottedIPv4(const std::string& text)
{
    in_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

// Compares only the beginning, without case: "Version 8.3 (Build 83.6)" gives kExchange2007. No
// prefix is the start of another, so the order of the table does not matter.
int32_t ExchangeVersionFromSerial(const std::string& serial)
{
    static const std::pair<const char*, int32_t> kPrefixes[] = {
        {"Version 6.5", kExchange2003}, {"Version 8.", kExchange2007},  {"Version 14.", kExchange2010},
        {"Version 15.", kExchange2013}, {"Version 6.0", kExchange2000},
    };
    for (const auto& [prefix, version] : kPrefixes)
        if (strncasecmp(serial.c_str(), prefix, strlen(prefix)) == 0)
            return version;
    return kExchangeUnknown;
}

// The directory's domain and host go before dn, so dn must be a full distinguished name or
// kRootDSE. On success the caller owns the object.
HResult CExchangeConfig::Bind(const ExchangeDirectory& directory, const std::string& dn,
                              std::unique_ptr<CADsObject>* object)
{
    return OpenObject(BuildLDAPPrefix(directory.domain, directory.host, 0) + dn, directory.user, directory.password,
                      object);
}

// Finds the objects of one category in the Exchange configuration and appends their distinguished
// names and common names to dns and names, which are not cleared first. A row may lack either
// column, so the two lists can differ in length.
int CExchangeConfig::FindObjects(const ExchangeDirectory& directory, const std::string& category,
                                 std::vector<std::string>* dns, std::vector<std::string>* names,
                                 std::string* messages)
{
    const bool servers = category == "msExchExchangeServer";
    if (!IsLoaded()) {
        Say(messages, "ADSI initialization failure");
        return kADSINotPresent;
    }
    // The root entry is read first because it names the directory's default naming context,
    // without which the search base below cannot be built.
    std::unique_ptr<CADsObject> root;
    HResult result = Bind(directory, kRootDSE, &root);
    if (result != kHrOk) {
        Say(messages, Format("Failed to open RootDSE (%s 0x%x)", ADSIErrorText(result).c_str(), result));
        return kADSINotPresent;
    }
    std::string namingContext;
    result = root->GetText("defaultNamingContext", &namingContext);
    if (result != kHrOk) {
        Say(messages, Format("Failed to get default naming context (%s 0x%x)", ADSIErrorText(result).c_str(), result));
        return kADSINotPresent;
    }
    CADSISearch search;
    result = search.OpenBase(*this, BuildLDAPPrefix(directory.domain, directory.host, 0) + kConfigurationPrefix +
                                        namingContext,
                             directory.user, directory.password);
    if (result != kHrOk) {
        Say(messages, Format("Failed to open Exchange service (%s 0x%x)", ADSIErrorText(result).c_str(), result));
        return kADSINotPresent;
    }
    // This order fixes the column numbers used below: 0 is cn, 1 is distinguishedName.
    search.SetAttributes({"cn", "distinguishedName"});
    // A directory other than Active Directory does not derive an object's
    // category from its class when the object is created: either names it.
    if (search.Execute("(|(objectCategory=" + category + ")(objectClass=" + category + "))", &result) != kADSIOk) {
        Say(messages, servers ? Format("Failed to find exchange servers (0x%x)", result)
                              : Format("Failed to find exchange server %s (0x%x)", category.c_str(), result));
        return kADSINotPresent;
    }
    // Finding no row gives kADSINotPresent for servers but kADSISearchFailed for other categories.
    // The earlier failures all return kADSINotPresent, so for connectors kADSISearchFailed means
    // that the search ran and gave nothing, and the smart-host methods rely on that.
    int found = servers ? kADSINotPresent : kADSISearchFailed;
    for (HResult row = search.FirstRow(); row == kHrOk; row = search.NextRow()) {
        std::string text;
        if (search.GetColumnText(1, &text) == kHrOk) {
            dns->push_back(text);
            found = kADSIOk;
        }
        if (search.GetColumnText(0, &text) == kHrOk) {
            names->push_back(text);
            found = kADSIOk;
        }
    }
    return found;
}

int CExchangeConfig::FindServers(const ExchangeDirectory& directory, std::vector<std::string>* dns,
                                 std::vector<std::string>* names, std::string* messages)
{
    return FindObjects(directory, "msExchExchangeServer", dns, names, messages);
}

// Turns an index of -1, meaning no choice yet, into a position in names; any other index is left
// alone. The result is 1 even when no name matches, so the caller has to look at *index for a
// remaining -1.
int CExchangeConfig::SelectLocalServer(const std::vector<std::string>& names, int* index)
{
    if (*index != -1)
        return 1;
    // A sole server is taken without comparing its name with the host, so it may well run on
    // another machine.
    if (names.size() == 1) {
        *index = 0;
        return 1;
    }
    // The buffer is zeroed and its last byte held back, so the name ends in a null even if
    // gethostname cuts it short.
    char host[1024] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (strcasecmp(names[i].c_str(), host) == 0) {
            *index = static_cast<int>(i);
            break;
        }
    }
    return 1;
}

// Picks the server to work on: the one asked for by index, the sole one found, or the one named
// like this host. When none can be picked, the server stays empty and use decides the code and
// message, kADSIOk being possible as well.
CExchangeConfig::Selection CExchangeConfig::SelectServer(const ExchangeDirectory& directory, int index,
                                                         ServerUse use, std::string* messages)
{
    std::vector<std::string> dns, names;
    int found = FindServers(directory, &dns, &names, messages);
    if (found != kADSIOk)
        return {found, std::nullopt};
    // The return value is not needed: when the host name cannot be read, index is still -1 and is
    // caught next.
    SelectLocalServer(names, &index);
    if (index == -1) {
        Say(messages, "Multiple Exchange servers found, none on this machine");
        return {kADSIMultipleServers, std::nullopt};
    }
    // The lists may differ in length, and the Server built at the end needs an entry from both.
    const size_t count = std::min(dns.size(), names.size());
    // The cast turns a negative index other than -1 into a huge number, so it lands here together
    // with an index past the end, such as 3 with two servers.
    if (static_cast<size_t>(index) >= count) {
        if (count == 0) {
            Say(messages, kNoServer);
            return {kADSIOk, std::nullopt};
        }
        // The index fits no server. Reading ends with kADSIOk in either case. Changing does so
        // only when there is one server and reports kADSIMultipleServers for more. Bindings treats
        // even a single server as an error, kADSIBadParameter.
        switch (use) {
        case ServerUse::Reading:
            if (count > 1)
                Say(messages, "Multiple Exchange servers found on this machine");
            return {kADSIOk, std::nullopt};
        case ServerUse::Changing:
            if (count == 1)
                return {kADSIOk, std::nullopt};
            Say(messages, "Multiple Exchange servers found on this machine");
            return {kADSIMultipleServers, std::nullopt};
        case ServerUse::Bindings:
            if (count == 1) {
                Say(messages, "Specified Exchange server not found on this machine");
                return {kADSIBadParameter, std::nullopt};
            }
            Say(messages, "Multiple Exchange servers found on this machine, none specified");
            return {kADSIMultipleServers, std::nullopt};
        }
    }
    return {kADSIOk, Server{dns[index], names[index]}};
}

// Reads the server's serial number and derives the version number from it. A server without that
// attribute still gives kADSIOk, with an empty text and *version unchanged, so the caller must set
// *version beforehand.
int CExchangeConfig::ReadVersion(const ExchangeDirectory& directory, const Server& server, std::string* versionText,
                                 int32_t* version, std::string* messages)
{
    std::unique_ptr<CADsObject> object;
    HResult result = Bind(directory, server.dn, &object);
    if (result != kHrOk) {
        Say(messages, Format("Failed to open Exchange server %s (0x%x)", server.dn.c_str(), result));
        return kADSIBindFailed;
    }
    result = object->GetText("serialNumber", versionText);
    if (result == kHrOk) {
        *version = ExchangeVersionFromSerial(*versionText);
        return kADSIOk;
    }
    versionText->clear();
    if (result == kHrPropertyNotFound)
        return kADSIOk;
    Say(messages, Format("Failed to find Exchange server/serialNumber setting (0x%x)", result));
    return kADSIBindFailed;
}

// Selects as for a change, so an index that fits none of several servers gives
// kADSIMultipleServers and not kADSIOk.
int CExchangeConfig::GetServerVersion(const ExchangeDirectory& directory, int index, std::string* versionText,
                                      int32_t* version, std::string* messages)
{
    const Selection selected = SelectServer(directory, index, ServerUse::Changing, messages);
    if (!selected.server)
        return selected.result;
    return ReadVersion(directory, *selected.server, versionText, version, messages);
}

// Joins picking the server and reading its version. The server is present in the answer only when
// both worked, which lets callers test that one member.
CExchangeConfig::Selection CExchangeConfig::SelectVersionedServer(const ExchangeDirectory& directory, int index,
                                                                  ServerUse use, const char* noVersion,
                                                                  std::string* messages)
{
    Selection selected = SelectServer(directory, index, use, messages);
    if (!selected.server)
        return selected;
    std::string versionText;
    selected.result = ReadVersion(directory, *selected.server, &versionText, &selected.version, messages);
    if (selected.result != kADSIOk) {
        // Replaces the more detailed message that ReadVersion has just left.
        Say(messages, noVersion);
        selected.server.reset();
    }
    return selected;
}

// Opens the object that holds the receive bindings of the chosen server and tells through
// connectors which kind it is. Callers test object for null, because the result can be kADSIOk
// when no server was picked.
int CExchangeConfig::OpenVersionedInput(const ExchangeDirectory& directory, int index, ServerUse use,
                                        const char* noVersion, long virtualServer,
                                        std::unique_ptr<CADsObject>* object, std::string* subject, bool* connectors,
                                        std::string* messages)
{
    const Selection selected = SelectVersionedServer(directory, index, use, noVersion, messages);
    if (!selected.server)
        return selected.result;
    *connectors = UsesConnectors(selected.version);
    if (OpenInput(directory, *selected.server, *connectors, virtualServer, object, subject, messages) != kADSIOk) {
        // Callers go by the pointer, so it has to be null after a failure whatever Bind left in
        // it.
        object->reset();
        return kADSIError;
    }
    return kADSIOk;
}

// Builds the name of the input object below the server's own and opens it. subject is only the
// readable path for messages; it is set before the attempt, so the failure text can use it too.
int CExchangeConfig::OpenInput(const ExchangeDirectory& directory, const Server& server, bool receiveConnector,
                               long virtualServer, std::unique_ptr<CADsObject>* object, std::string* subject,
                               std::string* messages)
{
    std::string dn;
    if (receiveConnector) {
        *subject = "protocols/SMTP Receive Connectors/Default " + server.name;
        // For a server MAIL1 this gives "CN=Default MAIL1,CN=SMTP Receive
        // Connectors,CN=Protocols," followed by the server's name in the directory. Only the
        // connector with this default name is looked at.
        dn = "CN=Default " + server.name + ",CN=SMTP Receive Connectors,CN=Protocols," + server.dn;
    } else {
        *subject = Format("protocols/SMTP/%ld", virtualServer);
        // Virtual server 1 gives "CN=1,CN=SMTP,CN=Protocols," and the server's name, the same form
        // that CreateSendConnector uses for its bridgehead.
        dn = Format("CN=%ld,CN=SMTP,CN=Protocols,%s", virtualServer, server.dn.c_str());
    }
    HResult result = Bind(directory, dn, object);
    if (result != kHrOk) {
        Say(messages, Format("Failed to open Exchange server/%s (0x%x)", subject->c_str(), result));
        return kADSIError;
    }
    return kADSIOk;
}

// Brings the text into the form the server's version expects and stores it as a single value,
// replacing the bindings there. A failed write shows in messages only; the result is still
// kADSIOk.
int CExchangeConfig::SetSMTPBindings(const ExchangeDirectory& directory, int index, long virtualServer,
                                     const std::string& binding, std::string* messages)
{
    std::unique_ptr<CADsObject> object;
    std::string subject;
    bool connectors = false;
    const int opened = OpenVersionedInput(directory, index, ServerUse::Bindings, kNoVersion, virtualServer, &object,
                                          &subject, &connectors, messages);
    if (!object)
        return opened;
    std::string value = binding;
    if (connectors && !value.empty() && value.front() == ':')
        value = "0.0.0.0" + value;
    if (!connectors && (value.empty() || value.back() != ':'))
        value += ':';
    const char* property = connectors ? "msExchSMTPReceiveBindings" : "msExchServerBindings";
    object->Put(property, {value});
    HResult written = object->SetInfo();
    if (written != kHrOk)
        Say(messages, Format("Failed to set Exchange server/%s/%s setting (0x%x)", subject.c_str(), property, written));
    return kADSIOk;
}

// Appends the bindings found to the caller's list without clearing it. When the attribute cannot
// be read, the list stays as it was, messages says why and the result is kADSIOk.
int CExchangeConfig::GetSMTPBindings(const ExchangeDirectory& directory, int index, long virtualServer,
                                     std::vector<std::string>* bindings, std::string* messages)
{
    std::unique_ptr<CADsObject> object;
    std::string subject;
    bool connectors = false;
    const int opened = OpenVersionedInput(directory, index, ServerUse::Changing, "Couldn't get Exchange Server version",
                                          virtualServer, &object, &subject, &connectors, messages);
    if (!object)
        return opened;
    // Several values, and values holding several bindings joined by ",",
    // give one binding each.
    const char* property = connectors ? "msExchSMTPReceiveBindings" : "msExchServerBindings";
    std::vector<std::string> values;
    HResult read = object->Get(property, &values);
    if (read != kHrOk) {
        Say(messages, Format("Failed to find Exchange server/%s/%s setting (0x%x)", subject.c_str(), property, read));
        return kADSIOk;
    }
    for (const std::string& value : values) {
        size_t at = 0;
        // Empty pieces are dropped, so "a:25,,b:26," gives "a:25" and "b:26". After the last comma
        // at equals the size, which substr and find still accept; the missing comma then ends the
        // loop.
        while (at <= value.size()) {
            size_t comma = value.find(',', at);
            std::string part = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            if (!part.empty())
                bindings->push_back(part);
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
    }
    return kADSIOk;
}

// Writes host and type together with one SetInfo. Apart from failing to open the virtual server,
// problems show in messages only.
int CExchangeConfig::SmartHostOfVirtualServer(const ExchangeDirectory& directory, const Server& server,
                                              long virtualServer, int type, const std::string& smartHost,
                                              std::string* messages)
{
    std::unique_ptr<CADsObject> object;
    std::string subject;
    if (OpenInput(directory, server, false, virtualServer, &object, &subject, messages) != kADSIOk)
        return kADSIError;
    object->Put("msExchSmtpSmartHost", {smartHost});
    // Type 1 is stored as it is, and every other number becomes 2.
    object->Put("msExchSmtpSmartHostType", {type == 1 ? "1" : "2"});
    HResult result = object->SetInfo();
    if (result != kHrOk && result != kHrPropertyNotFound)
        Say(messages, Format("Failed to set Exchange server/%s/msExchSmtpSmartHost setting (0x%x)", subject.c_str(),
                             result));
    return kADSIOk;
}

// Sets the smart host on a send connector, or with an empty smartHost switches the own connectors
// off. Own ones are known by kOwnSendConnector in their cn; others count only when they route all
// addresses. Setting ends at the first connector that takes the value, while switching off goes
// through the whole list.
int CExchangeConfig::SmartHostOfConnectors(const ExchangeDirectory& directory, const std::string& smartHost,
                                           std::string* messages)
{
    std::vector<std::string> dns, names;
    int result = FindObjects(directory, "msExchRoutingSMTPConnector", &dns, &names, messages);
    // kADSISearchFailed means that there are no send connectors yet. It is let through because the
    // end of the method can create one.
    if (result != kADSIOk && result != kADSISearchFailed)
        return result;
    bool handled = false;
    for (const std::string& dn : dns) {
        std::unique_ptr<CADsObject> connector;
        HResult bound = Bind(directory, dn, &connector);
        if (bound != kHrOk) {
            Say(messages, Format("Failed to open Exchange send connector %s (0x%x)", dn.c_str(), bound));
            continue;
        }
        std::string cn, routing;
        // A failed read leaves the text empty, so such a connector is neither own nor one that
        // routes everything, and it is passed over.
        connector->GetText("cn", &cn);
        connector->GetText("routingList", &routing);
        const bool own = cn.find(kOwnSendConnector) != std::string::npos;
        if (!own && routing != kRouteAll)
            continue;
        if (!smartHost.empty()) {
            connector->Put("msExchSmtpSmartHost", {smartHost});
            // An own connector may have been switched off by an earlier call with an empty smart
            // host, so it is enabled along with the new value. The enabled flag of others is not
            // touched.
            if (own)
                connector->Put("msExchSmtpSendEnabled", {"TRUE"});
            HResult written = connector->SetInfo();
            if (written == kHrPropertyNotFound)
                continue;
            if (written != kHrOk) {
                Say(messages, own ? Format("Disabling failed 0x%x", written)
                                  : Format("Failed to find Exchange Send Connector smarthost setting for %s (0x%x)",
                                           dn.c_str(), written));
                // After a failed write to an own connector the next one is tried; a failure on
                // another's connector ends the search. Nothing has been handled at this point, so
                // creation can still follow.
                if (own)
                    continue;
                break;
            }
            result = kADSIOk;
            handled = true;
            break;
        }
        // Without a smart host, connectors made by others stay as they are; only a message tells
        // of them.
        if (!own) {
            Say(messages, "Cannot unset smarthost on unknown connector");
            continue;
        }
        // The connector is disabled, not deleted, and keeps its smart host value, so a later call
        // can find it and enable it again.
        connector->Put("msExchSmtpSendEnabled", {"FALSE"});
        HResult written = connector->SetInfo();
        if (written != kHrOk) {
            Say(messages, Format("Commit failed 0x%x", written));
            continue;
        }
        result = kADSIOk;
        handled = true;
    }
    // No connector was changed, either because none qualified or because the writes failed, so an
    // own one for all addresses is created, and its result is the answer.
    if ((result == kADSIOk || result == kADSISearchFailed) && !handled)
        return CreateSendConnector(directory, kOwnSendConnector, "*", smartHost, messages);
    return result;
}

// The version decides where the host goes. With connectors, type and virtualServer have no effect,
// and index serves only to pick the server whose version is read.
int CExchangeConfig::SetSmartHost(const ExchangeDirectory& directory, int index, int type, long virtualServer,
                                  const std::string& smartHost, std::string* messages)
{
    const Selection selected = SelectVersionedServer(directory, index, ServerUse::Changing, kNoVersion, messages);
    if (!selected.server)
        return selected.result;
    const Server& server = *selected.server;
    const int32_t version = selected.version;
    if (UsesConnectors(version))
        return SmartHostOfConnectors(directory, smartHost, messages);
    return SmartHostOfVirtualServer(directory, server, virtualServer, type, smartHost, messages);
}

// Reads the smart host from the virtual server, or from the first enabled send connector that
// routes all addresses and has one. Outputs are not reset at the start, so the caller should set
// them beforehand.
int CExchangeConfig::GetSmartHost(const ExchangeDirectory& directory, int index, long virtualServer, int* type,
                                  std::string* smartHost, std::string* messages)
{
    const Selection selected = SelectVersionedServer(directory, index, ServerUse::Reading, kNoVersion, messages);
    if (!selected.server)
        return selected.result;
    const Server& server = *selected.server;
    const int32_t version = selected.version;
    std::unique_ptr<CADsObject> object;
    HResult result;
    if (!UsesConnectors(version)) {
        std::string subject;
        if (OpenInput(directory, server, false, virtualServer, &object, &subject, messages) != kADSIOk)
            return kADSIError;
        // A property that was never set is normal and gives no message; other errors are reported,
        // yet the type is still read.
        result = object->GetText("msExchSmtpSmartHost", smartHost);
        if (result != kHrOk && result != kHrPropertyNotFound)
            Say(messages, Format("Failed to find Exchange server/%s/msExchSmtpSmartHost setting (0x%x)",
                                 subject.c_str(), result));
        std::string typeText;
        result = object->GetText("msExchSmtpSmartHostType", &typeText);
        *type = result == kHrOk ? std::atoi(typeText.c_str()) : 0;
        if (result != kHrOk && result != kHrPropertyNotFound)
            Say(messages, Format("Failed to find Exchange server/%s/msExchSmtpSmartHostType setting (0x%x)",
                                 subject.c_str(), result));
        return kADSIOk;
    }
    std::vector<std::string> dns, names;
    int found = FindObjects(directory, "msExchRoutingSMTPConnector", &dns, &names, messages);
    // With no send connector there is no smart host to report, which is a success with the outputs
    // unchanged.
    if (found == kADSISearchFailed)
        return kADSIOk;
    if (found != kADSIOk)
        return found;
    // Answers only when no connector settles the matter, and then reflects the last one tried: if
    // the first cannot be opened but the second can and routes elsewhere, the result is kADSIOk.
    int last = kADSIOk;
    for (const std::string& dn : dns) {
        HResult bound = Bind(directory, dn, &object);
        last = bound == kHrOk ? kADSIOk : kADSIError;
        if (bound != kHrOk)
            continue;
        std::string routing;
        if (object->GetText("routingList", &routing) != kHrOk) {
            *type = 0;
            continue;
        }
        if (routing != kRouteAll)
            continue;
        std::string enabled;
        result = object->GetText("msExchSmtpSendEnabled", &enabled);
        if (result != kHrOk && result != kHrPropertyNotFound) {
            Say(messages, Format("Failed to get Send Connector enabled flag for %s (0x%x)", dn.c_str(), result));
            continue;
        }
        // A disabled connector for all addresses ends the search with an empty host. A missing
        // flag is not "disabled": the connector is then treated as enabled.
        if (result == kHrOk && strcasecmp(enabled.c_str(), "TRUE") != 0) {
            smartHost->clear();
            return kADSIOk;
        }
        result = object->GetText("msExchSmtpSmartHost", smartHost);
        if (result == kHrOk) {
            *type = 2;
            return kADSIOk;
        }
        // The failed read may have left something in smartHost. It is cleared, and the remaining
        // connectors are tried.
        smartHost->clear();
        if (result != kHrPropertyNotFound)
            Say(messages, Format("Failed to find Exchange Send Connector smarthost setting for %s (0x%x)", dn.c_str(),
                                 result));
    }
    return last;
}

// Creates a send connector called name in each routing group container, using the first MTA the
// search returns. The result is that of the last such container, so an earlier failure shows only
// in the appended messages.
int CExchangeConfig::CreateSendConnector(const ExchangeDirectory& directory, const std::string& name,
                                         const std::string& addressSpace, const std::string& smartHost,
                                         std::string* messages)
{
    std::vector<std::string> containers, containerNames;
    // Takes the text of the inner searches, so that their Say calls do not overwrite what messages
    // already holds.
    std::string found;
    int result = FindObjects(directory, "msExchConnectors", &containers, &containerNames, &found);
    if (result != kADSIOk) {
        Append(messages, "Container not found");
        return result;
    }
    // Stays the answer when none of the containers is a routing group.
    result = kADSISearchFailed;
    for (const std::string& container : containers) {
        if (container.find("Exchange Routing Group") == std::string::npos)
            continue;
        std::vector<std::string> mtas, mtaNames;
        if (FindObjects(directory, "mTA", &mtas, &mtaNames, &found) != kADSIOk || mtas.empty()) {
            result = kADSIError;
            Append(messages, "Failed to find suitable MTA for send connector");
            continue;
        }
        std::string bridgehead = mtas.front();
        // Taking out the MTA's own part leaves its server: "CN=Microsoft
        // MTA,CN=MAIL1,CN=Servers,..." becomes "CN=MAIL1,CN=Servers,...". With the prefix added
        // below, that names SMTP virtual server 1 on MAIL1.
        for (size_t at; (at = FindNoCaseFrom(bridgehead, "CN=Microsoft MTA,")) != std::string::npos;)
            bridgehead.erase(at, strlen("CN=Microsoft MTA,"));
        const std::vector<ADsAttribute> attributes = {
            {"objectClass", {"msExchRoutingSMTPConnector"}},
            {"homeMTA", {mtas.front()}},
            {"msExchSourceBridgeheadServersDN", {"CN=1,CN=SMTP,CN=Protocols," + bridgehead}},
            {"deliveryMechanism", {"2"}},
            {"msExchSmtpSmartHost", {IsDottedIPv4(smartHost) ? "[" + smartHost + "]" : smartHost}},
            {"msExchSmtpSendPort", {"25"}},
            {"routingList", {"smtp:" + addressSpace + ";1"}},
            {"msExchMinAdminVersion", {"-2147453113"}},
            {"msExchVersion", {"4535486012416"}},
        };
        std::unique_ptr<CADsObject> parent;
        HResult created = Bind(directory, container, &parent);
        // Create is called on the container, so the new object needs only its relative name "cn="
        // + name.
        if (created == kHrOk)
            created = parent->Create("cn=" + name, attributes);
        if (created != kHrOk) {
            result = kADSIError;
            Append(messages, Format("->Failed to create new msExchRoutingSMTPConnector 0x%x", created));
            continue;
        }
        result = kADSIOk;
    }
    return result;
}

// Opens the organization above a server by cutting its name after the administrative groups part:
// "CN=MAIL1,CN=Servers,CN=G1,CN=Administrative Groups,CN=Org,..." leaves "CN=Org,...". A name
// without that part gives kADSIError and no message.
int CExchangeConfig::OpenOrganization(const ExchangeDirectory& directory, const std::string& serverDN,
                                      std::unique_ptr<CADsObject>* organization, std::string* messages)
{
    size_t at = FindNoCaseFrom(serverDN, kAdministrativeGroups);
    if (at == std::string::npos)
        return kADSIError;
    HResult result = Bind(directory, serverDN.substr(at + strlen(kAdministrativeGroups)), organization);
    if (result != kHrOk) {
        Say(messages, Format("Failed to open Exchange server (0x%x)", result));
        return kADSIError;
    }
    return kADSIOk;
}

// Opens each mailbox database in the configuration, not just those of one server. A database that
// fails to open is reported and left out, so kADSIOk can come with a short or even empty list.
int CExchangeConfig::OpenMailboxDatabases(const ExchangeDirectory& directory,
                                          std::vector<std::unique_ptr<CADsObject>>* databases, std::string* messages)
{
    CADSISearch search;
    std::string trace;
    HResult result = kHrOk;
    int opened = search.Open(*this, directory.domain, directory.host, directory.user, directory.password,
                             kConfigurationPrefix, &trace, &result);
    if (opened != kADSIOk)
        return opened;
    search.SetAttributes({"distinguishedName"});
    if (search.Execute("(objectCategory=msExchPrivateMDB)", &result) != kADSIOk)
        return kADSISearchFailed;
    for (HResult row = search.FirstRow(); row == kHrOk; row = search.NextRow()) {
        std::string dn;
        if (search.GetColumnText(0, &dn) != kHrOk)
            continue;
        std::unique_ptr<CADsObject> database;
        HResult bound = Bind(directory, dn, &database);
        if (bound != kHrOk)
            Say(messages, Format("Failed to open Exchange %s (0x%x)", dn.c_str(), bound));
        else
            databases->push_back(std::move(database));
    }
    return kADSIOk;
}

// Reads the journal recipient from the first database that has one and the heuristics number from
// the organization. Pass recipient empty: the loop stops as soon as it holds text, so one filled
// beforehand keeps every database from being read.
int CExchangeConfig::GetJournalRecipient(const ExchangeDirectory& directory, int index, std::string* recipient,
                                         long* heuristics, std::string* messages)
{
    const Selection selected = SelectServer(directory, index, ServerUse::Reading, messages);
    if (!selected.server)
        return selected.result;
    const Server& server = *selected.server;
    int result;
    std::vector<std::unique_ptr<CADsObject>> databases;
    result = OpenMailboxDatabases(directory, &databases, messages);
    for (auto& database : databases) {
        if (!recipient->empty())
            break;
        HResult read = database->GetText("msExchMessageJournalRecipient", recipient);
        if (read != kHrOk) {
            Say(messages, Format("Failed to Get Exchange server/msExchMessageJournalRecipient  setting (0x%x)", read));
            continue;
        }
        *heuristics = 0;
        // The number stays 0 when the organization cannot be opened or has no readable value; the
        // recipient still counts as read.
        std::unique_ptr<CADsObject> organization;
        std::string value;
        if (OpenOrganization(directory, server.dn, &organization, messages) == kADSIOk &&
            organization->GetText("heuristics", &value) == kHrOk)
            *heuristics = std::strtol(value.c_str(), nullptr, 10);
        result = kADSIOk;
    }
    return result;
}

// Writes the recipient to every mailbox database opened and, after each successful write, turns on
// envelope journaling for the organization. The result is that of the last database, so an earlier
// failure may show in messages alone.
int CExchangeConfig::SetJournalRecipient(const ExchangeDirectory& directory, int index, const std::string& recipient,
                                         std::string* messages)
{
    const Selection selected = SelectServer(directory, index, ServerUse::Reading, messages);
    if (!selected.server)
        return selected.result;
    const Server& server = *selected.server;
    int result;
    std::vector<std::unique_ptr<CADsObject>> databases;
    result = OpenMailboxDatabases(directory, &databases, messages);
    for (auto& database : databases) {
        database->Put("msExchMessageJournalRecipient", {recipient});
        // Set ahead of the writes, so that each continue below leaves this failure code; only a
        // database that gets through both writes changes it to kADSIOk.
        result = kADSIBadParameter;
        HResult written = database->SetInfo();
        if (written != kHrOk) {
            Say(messages, Format("Failed to set Exchange journal account (%s 0x%x)", ADSIErrorText(written).c_str(),
                                 written));
            continue;
        }
        std::unique_ptr<CADsObject> organization;
        if (OpenOrganization(directory, server.dn, &organization, messages) != kADSIOk)
            continue;
        // The value belongs to the organization and not to the database, so with three databases
        // it is written up to three times. It replaces the whole previous number.
        organization->Put("heuristics", {std::to_string(kEnvelopeJournaling)});
        written = organization->SetInfo();
        if (written != kHrOk) {
            Say(messages, Format("Failed to set Exchange journal account  (%s 0x%x)", ADSIErrorText(written).c_str(),
                                 written));
            continue;
        }
        result = kADSIOk;
    }
    return result;
}

// Looks in the registry store for an installed Exchange, older releases first, and returns 1 at
// the first sign of one. A result of 1 does not promise that *version was set, so the caller
// should give it a starting value. trace, if given, collects a note for each value that did not
// help.
int GetExchangeVersion(int32_t* version, std::string* trace, const std::string& registryStore)
{
    auto note = [&](const std::string& text) {
        if (trace)
            *trace += text;
    };
    // Forced presence answers before the registry is opened and leaves *version as it was.
    if (CApp* app = GetApp(); app && app->IsExchangeForcedPresent())
        return 1;
    CRegistryKey key(registryStore);
    std::string value;
    if (key.Open("Microsoft\\Exchange", nullptr, CRegistryKey::kOpenFullAccess, nullptr)) {
        if (key.ReadValue("Setup", "Services Version", &value, nullptr)) {
            // Reading value[0] is valid even for an empty string, where it is the null character.
            // A text that begins "60" gives kExchange2000 and "65" kExchange2003; another second
            // character still counts as found, with *version unchanged.
            if (value[0] == '6') {
                if (value.size() > 1 && (value[1] == '0' || value[1] == '5'))
                    *version = value[1] == '0' ? kExchange2000 : kExchange2003;
                return 1;
            }
            note(Format("HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/Services Version %s\n", value.c_str()));
        } else {
            note("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/Services Version\n");
        }
        if (key.ReadValue("Setup", "MsiProductMajor", &value, nullptr)) {
            // atol gives 0 for text that is not a number, so that falls through to the next check.
            // From 8 upwards the answer is kExchange2007.
            if (std::atol(value.c_str()) > 7) {
                *version = kExchange2007;
                return 1;
            }
            note(Format("HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/MsiProductMajor %s\n", value.c_str()));
        } else {
            note("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/MsiProductMajor\n");
        }
        // Here the value only has to exist; what it says is not looked at.
        if (key.ReadValue("v8.0\\Setup", "MsiProductMajor", &value, nullptr)) {
            *version = kExchange2007;
            return 1;
        }
        note("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/v8.0/Setup/MsiProductMajor\n");
        // The reads that follow name their root and full path themselves and do not need the
        // Exchange key opened above.
        key.Close();
        // Checked in this order, so a machine that has both keys is reported as kExchange2010.
        const std::pair<const char*, int32_t> kServerKeys[] = {{"v14", kExchange2010}, {"V15", kExchange2013}};
        for (const auto& [release, code] : kServerKeys) {
            const std::string path = std::string("Microsoft\\ExchangeServer\\") + release + "\\Setup\\";
            if (key.ReadValueAtPath(CRegistryKey::kRootSoftware, path.c_str(), "MsiProductMajor", &value, nullptr)) {
                *version = code;
                return 1;
            }
            note(Format("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/ExchangeServer/%s/Setup/MsiProductMajor\n",
                        release));
        }
    } else {
        note("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange");
    }
    // The 64-bit view (one tree here: it finds what the reads above found).
    int found = 0;
    const std::pair<const char*, const char*> kWideKeys[] = {{"Microsoft\\Exchange", "v8.0\\Setup"},
                                                             {"Microsoft\\ExchangeServer", "v14\\Setup\\"}};
    // There is no early exit: if both keys hold the value, the second overwrites the first and the
    // answer is kExchange2010. This also runs when the Exchange key above could not be opened.
    for (size_t i = 0; i < 2; ++i) {
        CRegistryKey wide(registryStore);
        if (wide.Open(kWideKeys[i].first, nullptr, CRegistryKey::kOpenFullAccess | CRegistryKey::kOpen64BitView,
                      nullptr) &&
            wide.ReadValue(kWideKeys[i].second, "MsiProductMajor", &value, nullptr)) {
            *version = i == 0 ? kExchange2007 : kExchange2010;
            found = 1;
        }
    }
    return found;
}
