/*
 * Starts the server and client sides of the Cyrus SASL library, gives each its callbacks and
 * mechanism plug-ins, and ends the started ones at process exit. InitServer and InitClient do that
 * work once; later calls only fill an empty context slot, log the version and return the saved
 * outcome. The logging, option and password callbacks receive the CSASLLibrary instance as their
 * context and look up the current authenticator or client there on every call. An owner must
 * therefore call Release before it is destroyed, or the callbacks would reach a dead object.
 */
#include "net/sasl_library.h"

#include "net/auth_authenticator.h"
#include "net/auth_client.h"
#include "net/net_result.h"
#include "net/sasl_auxprop.h"
#include "core/logs/log.h"

#include <sasl/sasl.h>
#include <sasl/saslplug.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <strings.h>

#include <cstring>
#include <string>

#ifndef QUARN_SASL_PLUGIN_DIR
// A build may define another folder. ModuleEntry puts the "/" before the module name itself.
#define QUARN_SASL_PLUGIN_DIR "/usr/lib/x86_64-linux-gnu/sasl2"
#endif

namespace {

// The mechanism plug-ins, registered in this order; Debian ships each as a
// module of the library's plug-in folder.
const char* const kMechanismModules[] = {"libplain.so", "liblogin.so", "libcrammd5.so",
                                         "libdigestmd5.so", "libntlm.so"};

// Loads a module's entry point; it stays loaded for the life of the process,
// as the library keeps calling into it.
void* ModuleEntry(const char* module, const char* entry)
{
    std::string path = std::string(QUARN_SASL_PLUGIN_DIR) + "/" + module;
    // RTLD_NOW makes a module with unresolved symbols fail here rather than in the middle of an
    // exchange. RTLD_LOCAL keeps the modules apart, since they export entry points of the same
    // name.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Null stands for a missing module and for a missing entry point alike; the callers turn both
    // into SASL_NOMECH.
    return handle ? dlsym(handle, entry) : nullptr;
}

void MakeFolder()
{
    // kSASLFolder is a relative path, so the folder is looked for and made in the process's
    // working directory.
    struct stat info;
    if (stat(kSASLFolder, &info) != 0)
        mkdir(kSASLFolder, 0750);
}

CSASLLibrary* Library(void* context)
{
    return static_cast<CSASLLibrary*>(context);
}

// With no authenticator in the slot the message is dropped and the library still gets SASL_OK.
int ServerLog(void* context, int level, const char* message)
{
    CAuthenticator* authenticator = Library(context)->ServerContext();
    if (authenticator)
        authenticator->LogSASL(level, message);
    return SASL_OK;
}

int ClientLog(void* context, int level, const char* message)
{
    CAuthClient* client = Library(context)->ClientContext();
    if (client)
        client->LogSASL(level, message);
    return SASL_OK;
}

int CheckPass(sasl_conn_t*, void* context, const char* user, const char* password, unsigned length,
              struct propctx*)
{
    CAuthenticator* authenticator = Library(context)->ServerContext();
    if (!authenticator || !user || !password)
        return SASL_FAIL;
    // The library passes the password with a length, while CheckPassword takes a terminated
    // string, hence the copy.
    std::string text(password, length);
    int result = authenticator->CheckPassword(SASLLocalUser(*authenticator, user, std::strlen(user)).c_str(),
                                              text.c_str());
    std::fill(text.begin(), text.end(), '\0');
    return result == 0 ? SASL_OK : SASL_FAIL;
}

int GetOption(void* context, const char* pluginName, const char* option, const char** value,
              unsigned* length)
{
    if (!Library(context)->ServerContext())
        return SASL_FAIL;
    // A null pluginName means the library itself is asking, not a plug-in. Naming the property
    // plug-in here makes the library use the one InitServer registers; for other options *value
    // stays untouched, which leaves the library its default.
    if (!pluginName && option && std::strcmp(option, "auxprop_plugin") == 0) {
        *value = kSASLAuxpropName;
        if (length)
            *length = static_cast<unsigned>(std::strlen(kSASLAuxpropName));
    }
    return SASL_OK;
}

// Serves as both plug-in path and configuration path. It takes the place of the library's default
// plug-in folder, so the mechanisms come from the modules InitServer and InitClient register.
int GetPath(void*, const char** path)
{
    *path = kSASLFolder;
    return SASL_OK;
}

// Process-wide stand-by answer for the user and authentication names: success with no value. The
// library asks a connection's own callbacks before these.
int NoValue(void*, int, const char** result, unsigned* length)
{
    *result = nullptr;
    if (length)
        *length = 0;
    return SASL_OK;
}

int NoSecret(sasl_conn_t*, void*, int, sasl_secret_t** secret)
{
    *secret = nullptr;
    return SASL_OK;
}

int NoRealm(void*, int, const char**, const char** result)
{
    *result = nullptr;
    return SASL_OK;
}

sasl_callback_t* ServerCallbacks()
{
    // Static because the library keeps the pointer to the array after the start call returns.
    static sasl_callback_t callbacks[] = {
        {SASL_CB_SERVER_USERDB_CHECKPASS, SASLCallback(CheckPass), nullptr},
        {SASL_CB_GETOPT, SASLCallback(GetOption), nullptr},
        {SASL_CB_GETPATH, SASLCallback(GetPath), nullptr},
        {SASL_CB_GETCONFPATH, SASLCallback(GetPath), nullptr},
        {SASL_CB_LOG, SASLCallback(ServerLog), nullptr},
        {SASL_CB_LIST_END, nullptr, nullptr},
    };
    // The end marker has no context to fill; the library stops reading at it.
    for (sasl_callback_t& callback : callbacks)
        if (callback.id != SASL_CB_LIST_END)
            callback.context = &CSASLLibrary::Instance();
    return callbacks;
}

// The client side loads no modules on its own either: only the mechanisms
// registered below run.
sasl_callback_t* ClientCallbacks()
{
    static sasl_callback_t callbacks[] = {
        {SASL_CB_GETREALM, SASLCallback(NoRealm), nullptr},
        {SASL_CB_USER, SASLCallback(NoValue), nullptr},
        {SASL_CB_AUTHNAME, SASLCallback(NoValue), nullptr},
        {SASL_CB_PASS, SASLCallback(NoSecret), nullptr},
        {SASL_CB_GETPATH, SASLCallback(GetPath), nullptr},
        {SASL_CB_LOG, SASLCallback(ClientLog), nullptr},
        {SASL_CB_LIST_END, nullptr, nullptr},
    };
    for (sasl_callback_t& callback : callbacks)
        if (callback.id != SASL_CB_LIST_END)
            callback.context = &CSASLLibrary::Instance();
    return callbacks;
}

}  // namespace

std::string SASLLocalUser(const CAuthenticator& authenticator, const char* name, size_t length)
{
    std::string user(name ? name : "", name ? length : 0);
    std::string suffix = std::string("@") + (*authenticator.GetRealm() ? authenticator.GetRealm()
                                                                       : authenticator.GetServerName());
    // A suffix of one character is a bare "@", from an empty realm and server name, and is not
    // removed. The name must be longer than the suffix, so "@example.com" alone does not turn into
    // an empty user.
    if (suffix.size() > 1 && user.size() > suffix.size() &&
        strcasecmp(user.c_str() + user.size() - suffix.size(), suffix.c_str()) == 0)
        user.resize(user.size() - suffix.size());
    return user;
}

void LogSASLMessage(CLog* log, int level, const char* text)
{
    // Password traces have to be dropped before the switch, whose default branch would write them.
    if (!log || !text || level == SASL_LOG_PASS)
        return;
    switch (level) {
    case SASL_LOG_NONE:
        log->Write(kLogMessage, 0, text);
        break;
    case SASL_LOG_ERR:
    case SASL_LOG_FAIL:
        log->Write(kLogError, kLogCritical, text);
        break;
    case SASL_LOG_WARN:
        log->Write(kLogWarning, kLogVerbose, text);
        break;
    case SASL_LOG_NOTE:
        log->Write(kLogMessage, kLogFull, text);
        break;
    default:
        log->Write(kLogMessage, kLogDebug, text);
        break;
    }
}

CSASLLibrary& CSASLLibrary::Instance()
{
    // Built on the first call; its destructor runs at process exit and ends the library.
    static CSASLLibrary library;
    return library;
}

CSASLLibrary::~CSASLLibrary()
{
    if (serverStarted_)
        sasl_server_done();
    if (clientStarted_)
        sasl_client_done();
}

// Clears the slot only for the object that holds it, so a second authenticator going away does not
// cut off the first. Until another InitServer call fills the slot, CheckPass and GetOption answer
// SASL_FAIL.
void CSASLLibrary::Release(CAuthenticator* authenticator)
{
    if (serverContext_ == authenticator)
        serverContext_ = nullptr;
}

void CSASLLibrary::Release(CAuthClient* client)
{
    if (clientContext_ == client)
        clientContext_ = nullptr;
}

void CSASLLibrary::LogVersion(CLog* log)
{
    const char* implementation = nullptr;
    const char* version = nullptr;
    int major = 0, minor = 0, step = 0, patch = 0;
    sasl_version_info(&implementation, &version, &major, &minor, &step, &patch);
    if (!log)
        return;
    CStr line;
    line.Format("SASL %s %s (%ld.%ld.%ld.%ld)", implementation ? implementation : "", version ? version : "",
                static_cast<long>(major), static_cast<long>(minor), static_cast<long>(step),
                static_cast<long>(patch));
    LogSASLMessage(log, SASL_LOG_DEBUG, line.data);
}

int CSASLLibrary::InitServer(CAuthenticator* authenticator, int, int* result)
{
    // The first authenticator keeps the slot until it is released; later ones do not displace it.
    if (!serverContext_)
        serverContext_ = authenticator;
    if (!serverTried_) {
        // Set before the attempt, so a failed start is not repeated and later calls report the
        // same code.
        serverTried_ = true;
        MakeFolder();
        appName_ = authenticator->GetAppName();
        serverCode_ = sasl_server_init(ServerCallbacks(), appName_.c_str());
        if (serverCode_ == SASL_OK) {
            serverStarted_ = true;
            // The plug-ins can be added only after sasl_server_init has succeeded. A module that
            // cannot be loaded does not end the loop, so the remaining ones are still registered.
            for (const char* module : kMechanismModules) {
                void* entry = ModuleEntry(module, "sasl_server_plug_init");
                serverCode_ = entry ? sasl_server_add_plugin(module, reinterpret_cast<sasl_server_plug_init_t*>(entry))
                                    : SASL_NOMECH;
            }
            // Registered under the name GetOption returns, which is how the library finds it.
            serverCode_ = sasl_auxprop_add_plugin(kSASLAuxpropName, SASLAuxpropInit);
        }
    }
    LogVersion(authenticator->GetLog());
    if (result)
        *result = serverCode_;
    // Depends on sasl_server_init alone; the plug-in results show only in the code handed out
    // through *result.
    return serverStarted_ ? kNetOk : kNetFailed;
}

// Runs apart from the server side, with its own slot, flags and code, so either side can be
// started without the other.
int CSASLLibrary::InitClient(CAuthClient* client, int* result)
{
    if (!clientContext_)
        clientContext_ = client;
    if (!clientTried_) {
        clientTried_ = true;
        MakeFolder();
        clientCode_ = sasl_client_init(ClientCallbacks());
        if (clientCode_ == SASL_OK) {
            clientStarted_ = true;
            for (const char* module : kMechanismModules) {
                void* entry = ModuleEntry(module, "sasl_client_plug_init");
                clientCode_ = entry ? sasl_client_add_plugin(module, reinterpret_cast<sasl_client_plug_init_t*>(entry))
                                    : SASL_NOMECH;
            }
        }
    }
    LogVersion(client->GetLog());
    if (result)
        *result = clientCode_;
    return clientStarted_ ? kNetOk : kNetFailed;
}
