// The process-wide state of the Cyrus SASL library: its server and client
// sides are started once, with callbacks that reach the authenticator and
// the client that started them, and ended at process exit.
#pragma once

#include <sasl/sasl.h>

#include <string>

class CAuthenticator;
class CAuthClient;
class CLog;

// A callback of any signature in the library's generic callback type.
template <class Function>
auto SASLCallback(Function* function)
{
    return reinterpret_cast<int (*)(void)>(reinterpret_cast<void (*)()>(function));
}

// The folder the library reads its plug-in configuration from.
constexpr const char* kSASLFolder = "sasl";

class CSASLLibrary {
public:
    static CSASLLibrary& Instance();

    CSASLLibrary(const CSASLLibrary&) = delete;
    CSASLLibrary& operator=(const CSASLLibrary&) = delete;
    ~CSASLLibrary();

    // Starts the server side once (callbacks, the mechanism plug-ins and the
    // user-database property plug-in), then logs the library's version.
    // *result gets the library's code; returns 0, or -1 when the library
    // could not start.
    int InitServer(CAuthenticator* authenticator, int mask, int* result);
    // The same for the client side.
    int InitClient(CAuthClient* client, int* result);

    bool ServerStarted() const { return serverStarted_; }
    bool ClientStarted() const { return clientStarted_; }

    // The authenticator and client the process-wide callbacks serve. An
    // object that goes away releases itself, and the next one to initialise
    // takes its place.
    CAuthenticator* ServerContext() const { return serverContext_; }
    CAuthClient* ClientContext() const { return clientContext_; }
    void Release(CAuthenticator* authenticator);
    void Release(CAuthClient* client);

private:
    CSASLLibrary() = default;

    void LogVersion(CLog* log);

    // The library keeps the application name it was started with.
    std::string appName_;
    bool serverTried_ = false;
    bool serverStarted_ = false;
    int serverCode_ = 0;
    bool clientTried_ = false;
    bool clientStarted_ = false;
    int clientCode_ = 0;
    CAuthenticator* serverContext_ = nullptr;  // not owned
    CAuthClient* clientContext_ = nullptr;     // not owned
};

// The user name the user database knows for a name the library passes: the
// library appends "@" and the server's realm (its server name when it has no
// realm) to a name without one, and that suffix is removed again.
std::string SASLLocalUser(const CAuthenticator& authenticator, const char* name, size_t length);

// Writes a library message to log by the library's level: 0 as a Message
// line of level 0, 1 and 2 as Critical errors, 3 as a Warning of level 3, 4
// as a Message of level 4, others as Debug messages. Messages of the
// password-trace level are never written.
void LogSASLMessage(CLog* log, int level, const char* text);
