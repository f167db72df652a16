// The administration server as a component and as the listening server the
// application starts and the main loop polls.
#include "host/service_server.h"

#include "foundation/containers/sz_list.h"
#include "net/ip_match_list.h"
#include "net/socket_set.h"
#include "host/service_app.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "core/crypto/rsa_key_file.h"

#include <algorithm>
#include <cstdlib>
#include <openssl/crypto.h>
#include <unistd.h>

namespace {

// Sets the administration server up from its configuration section and gives the application the
// calls that start, poll and stop it. Configure may run again while the server listens, so it
// keeps a running port when the new one is out of range and leaves a changed connection count to
// AddSockets. A pass of the main loop fills a socket set through AddSockets and then hands the
// same set to PollConnections. The administrator's password stays in fixedPassword, wiped when it
// is replaced and when the server goes.
constexpr int32_t kMaxKbps = 1000000;

// The old bytes are wiped before Set, which may free or overwrite the buffer they stand in. value
// must be another object than secret, or it would be wiped before it is copied.
void ReplaceSecret(CStr& secret, const CStr& value)
{
    if (secret.data)
        OPENSSL_cleanse(secret.data, static_cast<size_t>(secret.length));
    secret.Set(value.length, value.data ? value.data : "");
}

// Loads the pair for the side effect of having it made; the keys themselves are not used here. A
// failure is logged and does not stop the configuration.
void MakeSureKeyPairExists(CLog* log)
{
    int32_t privateLength = 0;
    int32_t publicLength = 0;
    char* privateKey = nullptr;
    char* publicKey = nullptr;
    if (LoadConfiguredRSAKeyPair(&privateLength, &privateKey, &publicLength, &publicKey) != 0 && log)
        log->Write(kLogError, kLogCritical, "The key pair for encrypted passwords cannot be read or made");
    // The private key is wiped before its buffer goes back to the heap; the public key needs no
    // wiping.
    if (privateKey)
        OPENSSL_cleanse(privateKey, static_cast<size_t>(privateLength));
    free(privateKey);
    free(publicKey);
}

}  // namespace

// An empty setting gives null and no log line, so the log names just the lists that restrict
// something.
CSZList* ReadIPList(CConfig* config, CXMLElement* root, const char* key, CLog* log, const char* what)
{
    CStr text;
    config->GetString(root, key, text);
    if (text.length == 0)
        return nullptr;
    if (log)
        log->Printf(kLogService, kLogGeneral, "%s connections from %s", what, text.data);
    return text.Tokenize(kIPListSeparators, 8, "", 0, 0, 0);
}

CServiceServer::CServiceServer(int32_t port, CServiceApp* owner)
    : CHTTPServer("Service", kConnections, port), application(owner)
{
    // AppendSz adds to what the string holds, so the realm is emptied first. Digest clients hash
    // the realm into their answer, so changing this text invalidates hashes stored for it.
    realm.Set(0, "");
    realm.AppendSz("admin@tarnwick");
    fixedUser.AppendSz("Administrator");
    // Loopback until Configure puts the configured host in its place.
    SetHost("127.0.0.1");
    SetApp(owner);
}

CLog* CServiceServer::CreateLog()
{
    return new CLog(logName.c_str(), 0, 1, 1);
}

void CServiceServer::UseLogName(const char* name)
{
    // The name must be set before OpenLog, because CreateLog builds the new log from logName.
    logName = name;
    OpenLog();
}

CServiceServer::~CServiceServer()
{
    ReplaceSecret(fixedPassword, CStr());
}

// Returns 0 even when the port is unusable; the caller learns of that from the log or
// GetErrorText. The log is configured first so that the steps after it can report to it; it may be
// null.
int CServiceServer::Configure(CConfig* config, CXMLElement* root, int)
{
    CLog* serverLog = GetLog();
    if (serverLog)
        serverLog->Configure(config, root, "default");
    CMultiplexedServer::log = serverLog;
    if (serverLog)
        serverLog->Write(kLogConfig, kLogGeneral, "Initializing Service Server...");
    SetMaxBps(kMaxKbps, kMaxKbps);

    int32_t port = 0;
    config->GetInt(root, ConfigKey("service:port"), &port);
    if (port == 0 && serverLog) {
        serverLog->Write(kLogError, kLogCritical,
                         "Couldn't read valid service port from cfg file or defaults: check your installation");
    } else if (!IsPortNumber(port)) {
        // Never wrapped to another port: a running server stays where it
        // listens, and one about to start does not start.
        lastError.Format("Port %ld of [Service] is outside 1-65535", static_cast<long>(port));
        if (serverLog)
            serverLog->Printf(kLogError, kLogCritical, "%s: %s", lastError.data,
                              plain.listening ? "the server stays on its port" : "the server does not listen");
        // For example, 70000 cut to 16 bits would become 4464. Instead a server listening on its
        // port keeps that number, and one not yet listening gets 0.
        port = plain.listening ? plain.port : 0;
    }
    SetPort(port);
    CStr host;
    config->GetString(root, ConfigKey("service:host"), host);
    SetHost(host.data ? host.data : "");

    // Limits that keep slow or hostile clients from holding the slots.
    int32_t seconds = 0;
    config->GetInt(root, ConfigKey("service:headertimeout"), &seconds);
    headerTimeout = seconds > 0 ? seconds : kDefaultHeaderTimeout;
    // Starts at -1 because 0 is a value of its own here: 0 is kept as the rate, while a negative
    // number gives the default. The timeout and the part limit take 0 as unset.
    int32_t rate = -1;
    config->GetInt(root, ConfigKey("service:minbodyrate"), &rate);
    minBodyRate = rate >= 0 ? rate : kDefaultMinBodyRate;
    int32_t parts = 0;
    config->GetInt(root, ConfigKey("service:maxparts"), &parts);
    maxParts = parts > 0 ? parts : CHTTPRequest::kDefaultMaxParts;
    // The pool follows the setting; a quarter of it is the default share.
    int32_t connectionCount = 0;
    config->GetInt(root, ConfigKey("service:connections"), &connectionCount);
    // A setting of 5000 becomes 4096, 100 stays 100, and 0 or a negative number gives 16.
    SetConnectionCount(connectionCount > 0 ? std::min(connectionCount, kMaxConnections) : kConnections);
    int32_t share = 0;
    config->GetInt(root, ConfigParam("connectionsperaddress"), &share, "service");
    SetAddressShare(share);

    CSZList* allowed = ReadIPList(config, root, ConfigKey("service:allowedip"), serverLog, "Allowing");
    CSZList* disallowed = ReadIPList(config, root, ConfigKey("service:disallowedip"), serverLog, "Disallowing");
    // The match list is made once and kept; a later configuration changes the lists inside it.
    // Either list may be null when its setting is empty.
    if (!plain.socket.matchList)
        plain.socket.matchList = std::make_unique<CIPMatchList>();
    plain.socket.matchList->SetLists(&allowed, &disallowed, nullptr);

    // The installation's key pair must exist before anyone can send or
    // store a password in its encrypted form.
    MakeSureKeyPairExists(serverLog);
    CStr password;
    config->GetPassword(root, ConfigKey("administrator:password"), password);
    // The password is copied into the member first, then the local copy is wiped, so that no
    // second copy stays behind in freed memory.
    ReplaceSecret(fixedPassword, password);
    ReplaceSecret(password, CStr());
    if (fixedPassword.length == 0 && serverLog) {
        serverLog->Write(kLogWarning, kLogCritical,
                         "No administrator password is set: every administration command is refused until "
                         "one is set (Password in the Administrator section)");
    }
    // Emptied first, since Configure can run more than once and appending alone would give
    // "AdministratorAdministrator".
    fixedUser.Set(0, "");
    fixedUser.AppendSz("Administrator");
    return 0;
}

int64_t CServiceServer::GetMemoryUsage(CStr&)
{
    return static_cast<int64_t>(sizeof *this) + GetMemorySize();
}

// The application does the starting, with this server as the argument; without an application
// nothing starts and the result is 0.
int CServiceServer::StartListening()
{
    return application ? application->StartListeningServer(this) : 0;
}

int CServiceServer::IsListening()
{
    // Either port is enough. ssl is null when there is no TLS port, so it is tested before its
    // flag.
    return plain.listening || (ssl && ssl->listening) ? 1 : 0;
}

const char* CServiceServer::GetErrorText()
{
    return lastError.data ? lastError.data : "";
}

const char* CServiceServer::GetHost()
{
    return plain.host.data ? plain.host.data : "";
}

void CServiceServer::AddSockets(CSocketSet* set)
{
    // A new connection count takes effect between passes, never while a
    // pass visits the connections (a reconfiguration runs inside one).
    if (connections.count != targetCount)
        AdjustConnections();
    // Comes after the adjustment, so that the set is built from the connections that
    // PollConnections will visit.
    PrepareSelect(set);
}

int CServiceServer::PollConnections(CSocketSet* set)
{
    return Poll(set);
}

// Closes the listening sockets directly rather than through StopListening, and writes no log.
// Connections already accepted are left alone.
void CServiceServer::StopListeningAtFault()
{
    for (CListenPort* port : {&plain, ssl.get()}) {
        if (port && port->socket.handle >= 0) {
            close(port->socket.handle);
            // With the handle at -1 a second call skips this port instead of closing a number the
            // system may have given to another file; clearing the flag makes IsListening agree.
            port->socket.handle = -1;
            port->listening = 0;
        }
    }
}
