// Starting the application's listening servers and reporting each port's
// outcome to the application log and to the server's own log.
#include "host/service_app.h"

#include "foundation/text/sz_buf.h"
#include "foundation/containers/xsz_list.h"
#include "net/multiplexed_server.h"
#include "host/bind_retry_list.h"
#include "core/logs/log.h"

#include <string>

namespace {

const char kSharedPortAdvice[] =
    ", but another process is also bound to this port. If you experience difficulties identify and stop the "
    "other process bound to this port";

// A shared port counts as listening: another process is bound to it too, but this server has it as
// well.
int Listens(int result)
{
    return result == kListenOk || result == kListenShared;
}

// Writes the line to the application log and, when there is one, to the
// server's log.
void WriteBoth(CLog* appLog, CLog* serverLog, int type, int level, const CStr& line)
{
    if (appLog)
        appLog->Write(type, level, line.data);
    if (serverLog)
        serverLog->Write(type, level, line.data);
}

}  // namespace

// Answers 1 when the start needs no retry, which includes a server with no port configured, else
// 0. The main loop's bind retries call this too, so one server may be reported many times over.
int CServiceApp::StartServer(CMultiplexedServer* server)
{
    int32_t plainPort = server->plain.port;
    int32_t sslPort = server->ssl ? server->ssl->port : 0;
    if (plainPort == 0 && sslPort == 0)
        return 1;
    int plainResult = kListenOk;
    int sslResult = kListenOk;
    CXSZList* owners = nullptr;
    // One call tries both ports and gives each its own result. The owners list it may hand back
    // belongs to this method: both reports read it, and it is deleted only after them.
    server->StartListening(&plainResult, &sslResult, &owners, GetServiceName());

    const char* name = server->name.length > 0 ? server->name.data : "Unnamed";
    if (plainPort != 0)
        ReportListening(server, server->plain.host.data ? server->plain.host.data : "", plainPort, plainResult,
                        owners, server->log, name);
    if (sslPort != 0) {
        // The suffix also gives the SSL port its own entry in announcedListeners, so the two ports
        // of one server do not overwrite each other's last announced address.
        CStr sslName;
        sslName.AppendFormat("%s SSL", name);
        ReportListening(server, server->ssl->host.data ? server->ssl->host.data : "", sslPort, sslResult, owners,
                        server->log, sslName.data);
    }
    delete owners;
    int sslListens = sslPort != 0 && Listens(sslResult);
    // A listening SSL port makes up for a failed plain port, but not the other way round: with 80
    // failed and SSL 443 listening the answer is 1, with 80 listening and 443 failed it is 0.
    int plainOk = plainPort == 0 || Listens(plainResult) || sslListens;
    int sslOk = sslPort == 0 || sslListens;
    return plainOk && sslOk ? 1 : 0;
}

int CServiceApp::StartListeningServer(CMultiplexedServer* server)
{
    server->listenWanted = true;
    int started = StartServer(server);
    // Later attempts from the retry list call StartServer directly, so a server that keeps failing
    // is not added again by each of them.
    if (!started)
        bindRetries->Add(server);
    return started;
}

void CServiceApp::ReportListening(CMultiplexedServer* server, const char* host, int32_t port, int result,
                                  CXSZList* owners, CLog* serverLog, const char* name)
{
    CLog* appLog = GetLog();
    long portNumber = port;
    int named = name && *name;
    CStr appLine;
    CStr serverLine;
    switch (result) {
    case kListenOk:
    case kListenShared: {
        const char* at = host && *host ? host : "every address";
        if (named) {
            appLine.AppendFormat("Server (%s) listening on port %ld at %s", name, portNumber, at);
            serverLine.AppendFormat("%s listening on port %ld at %s", name, portNumber, at);
        } else {
            appLine.AppendFormat("Server listening on port %ld at %s", portNumber, at);
            serverLine.AppendFormat("Listening on port %ld at %s", portNumber, at);
        }
        if (result == kListenShared) {
            appLine.AppendFormat("%s", kSharedPortAdvice);
            serverLine.AppendFormat("%s", kSharedPortAdvice);
        }
        // The address last announced under this name picks the level: a first start on ":8080" is
        // logged at kLogGeneral, a repeat on ":8080" at kLogVerbose, a move to ":8081" at
        // kLogGeneral again.
        std::string& announced = announcedListeners[named ? name : ""];
        const std::string address = std::string(host ? host : "") + ":" + std::to_string(portNumber);
        const int level = announced == address ? kLogVerbose : kLogGeneral;
        announced = address;
        if (appLog)
            appLog->Write(kLogMessage, level, appLine.data);
        if (serverLog) {
            serverLog->Write(kLogMessage, level, serverLine.data);
            serverLog->Flush(1);
        }
        // The port listens; another program's name is worth reporting, a
        // bind error is not.
        if (result == kListenShared && owners && owners->count > 0)
            ReportListening(server, host, port, kListenPortOwned, owners, serverLog, name);
        return;
    }
    // Also entered from the shared case above, which calls in only with at least one owner and so
    // gets the first wording. This case makes no further call, so the recursion ends after one
    // step.
    case kListenPortOwned: {
        CStr line;
        if (owners && owners->count > 0) {
            CSZBuf joined;
            owners->Join(joined, ", ", 0, 0);
            line.AppendFormat("The following applications/services are already using port %ld on this machine: ",
                              portNumber);
            // The names go in as an argument, so a percent sign in one of them is not read as a
            // format.
            line.AppendFormat("%s", joined.data ? joined.data : "");
            line.AppendFormat("%s", ". If you only have one network device and are attempting to use the same port with "
                        "multiple applications/services you may experience difficulties. \nIn this case stop the "
                        "other applications/services listed and retry.");
        } else {
            line.AppendFormat("Could not bind/listen on network interface %s:%ld.\nCheck your settings, check no "
                              "other applications are running on the same port and retry.",
                              host, portNumber);
        }
        WriteBoth(appLog, serverLog, kLogError, kLogCritical, line);
        return;
    }
    case kListenBindFailed: {
        CStr line;
        // Forgetting the address makes the next successful start news again, logged at kLogGeneral
        // even on the same port.
        announcedListeners.erase(named ? name : "");
        line.AppendFormat("%s could not bind (%s:%ld): %s", name ? name : "", host, portNumber,
                          server->lastError.data ? server->lastError.data : "");
        WriteBoth(appLog, serverLog, kLogError, kLogCritical, line);
        return;
    }
    default:
        return;
    }
}
