// Clients of the installed or running service: starting and stopping it
// through the service manager or its administration server, and sending
// an administration verb to a running instance ("-action<verb>").
//
// The administrator password comes, first found first, from
// "-password<text>", from standard input with "-password-" (asked without
// echo on a terminal), from the environment variable QUARN_ADMIN_PASSWORD,
// or from the service's configuration file. It is never logged or shown.
#include "host/service_control.h"

#include "foundation/files/file_info.h"
#include "foundation/containers/sz_list.h"
#include "platform/terminal.h"
#include "host/command_args.h"
#include "host/main_loop.h"
#include "host/run_status.h"
#include "host/service_app.h"
#include "host/service_client.h"
#include "core/service/admin_result.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "core/logs/message_box.h"
#include "core/service/sc_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// How long a stop may take before the waiting client gives up.
constexpr int kStopWaitSeconds = 120;

// Where and with what password to reach the administration server. The host stays on loopback
// unless the configuration names a usable one. configLoaded is set only when the file exists and
// was loaded, and the file's password is read only then.
struct AdminEndpoint {
    std::string host = "127.0.0.1";
    int32_t port = 0;
    std::string password;
    bool configLoaded = false;
};

// One line from standard input; on a terminal asked on standard error with
// the echo off.
std::string ReadPasswordLine()
{
    CTerminal terminal = CTerminal::Process();
    termios saved{};
    // The prompt and the echo change need both a terminal and its settings read successfully.
    // Otherwise the line is read without a prompt, as with piped input.
    bool quiet = terminal.IsInteractive() && tcgetattr(0, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed but not yet read, so earlier keystrokes don't end up
        // in the password.
        tcsetattr(0, TCSAFLUSH, &silent);
        terminal.Write(std::string("Administrator password: "));
    }
    std::string line;
    terminal.ReadLine(line, 4096);
    if (quiet) {
        // The saved settings must be put back, or the terminal would stay without echo after the
        // program ends. The line feed is written because the user's own wasn't shown.
        tcsetattr(0, TCSAFLUSH, &saved);
        terminal.Write(std::string("\n"));
    }
    return line;
}

// The password given on the command line, through standard input or the
// environment; false when none was.
bool PasswordFromCaller(const CSZList* arguments, std::string& password)
{
    const char* option = ArgumentAfterPrefix(arguments, "-password");
    // This test comes before the general one, which would take "-" itself as the password. An
    // empty line read here still counts as given, and so replaces the file's password with an
    // empty one.
    if (option && strcmp(option, "-") == 0) {
        password = ReadPasswordLine();
        return true;
    }
    // A bare "-password" has no text after it and falls through to the environment variable.
    if (option && *option) {
        password = option;
        return true;
    }
    const char* environment = getenv("QUARN_ADMIN_PASSWORD");
    if (environment && *environment) {
        password = environment;
        return true;
    }
    return false;
}

// The administration server's settings from the service's configuration
// file, as far as it can be read; the caller's password wins over the
// file's.
AdminEndpoint ReadAdminEndpoint(CServiceApp& app)
{
    // The values are filled from weakest to strongest: built-in defaults, then the configuration
    // file, then what the caller gave. The file is loaded into app itself, so app's configuration
    // is changed by this call as well.
    AdminEndpoint endpoint;
    endpoint.port = app.defaultAdminPort;
    const char* name = app.GetServiceName();
    if (app.readsConfiguration && app.ReadDescriptor(name)) {
        CXMLElement* root = app.GetDescriptorRoot();
        CStr path;
        path.Format("%s.cfg", name);
        endpoint.configLoaded = FileExists(path.data) && app.LoadConfigFile(path.data) == 0;
        CConfig* config = app.GetConfig();
        config->GetInt(root, ConfigKey("service:port"), &endpoint.port);
        CStr host;
        if (config->GetString(root, ConfigKey("service:host"), host) >= -1 && host.length > 0 &&
            strcmp(host.data, "0.0.0.0") != 0 && strcmp(host.data, "::") != 0)
            endpoint.host = host.data;
        CStr password;
        if (endpoint.configLoaded && config->GetPassword(root, ConfigKey("administrator:password"), password) == 0 &&
            password.length > 0)
            endpoint.password.assign(password.data, static_cast<size_t>(password.length));
        // explicit_bzero is used because a plain memset on memory about to be freed may be
        // optimised away. It clears only this temporary text; endpoint.password keeps its copy.
        if (password.data)
            explicit_bzero(password.data, static_cast<size_t>(password.length));
    }
    std::string given;
    if (PasswordFromCaller(app.GetCommandRun().GetArguments(), given))
        endpoint.password = given;
    return endpoint;
}

// Asks the status every 50 ms while the service runs, for at most the stop
// limit; the last status and its error.
int32_t WaitWhileRunning(CServiceClient& client, int32_t* error)
{
    // The status is asked at least once, and a pending stop is waited for like a running service.
    // At the limit the last status is returned, which may still be one of these two.
    time_t deadline = time(nullptr) + kStopWaitSeconds;
    int32_t state = client.GetStatus(error);
    while (state == kServiceRunning || state == kServiceStopPending) {
        if (time(nullptr) > deadline)
            break;
        usleep(50 * 1000);
        state = client.GetStatus(error);
    }
    return state;
}

// The reply on standard output, ended by a line feed.
void PrintReply(const CStr& reply)
{
    // An empty reply prints nothing, and the return also protects the look at the last character
    // below. The text is written by its length, so a zero byte doesn't cut it short.
    if (reply.length <= 0)
        return;
    fwrite(reply.data, 1, static_cast<size_t>(reply.length), stdout);
    if (reply.data[reply.length - 1] != '\n')
        fputc('\n', stdout);
    fflush(stdout);
}

// Failures go to standard error, so standard output carries only the reply of a command.
void PrintFailure(const char* what, int32_t code)
{
    fprintf(stderr, "%s: %s\n", what, SCMErrorName(code));
}

}  // namespace

int CServiceControl::StartServiceControl(int restart)
{
    CServiceClient client(servicePlaces);
    if (restart && app.readsConfiguration) {
        if (!app.ReadDescriptor(app.GetServiceName())) {
            app.LogFlushed(kLogConfig, kLogCritical, "Error initializing configuration descriptor file, exiting");
            app.ReportError("Error initializing configuration descriptor file. Please check this product is "
                            "installed correctly");
        } else {
            CStr path;
            path.Format("%s.cfg", app.GetServiceName());
            app.GetConfigStamp().SetLoadTime(GetFileModifiedTime(path.data));
            if (app.GetLog())
                app.GetLog()->PrintfStr(kLogConfig, kLogCritical, "Reading configuration file %s", path);
            int32_t alert = 0;
            if (app.LoadConfigFile(path.data) == 0 &&
                app.GetConfig()->GetBool(app.GetDescriptorRoot(), ConfigKey("service:alertonrestart"), &alert) != -2 &&
                alert)
                ShowServiceMessage(kBoxError, "Service restarted");
        }
    }
    app.GetMainLoop().Sleep(1000);
    app.WriteAppLog(kLogService, kLogDebug, "Opening Service");
    AdminEndpoint endpoint = ReadAdminEndpoint(app);
    client.SetPassword(endpoint.password.c_str());

    int result = 1;
    int32_t setup = client.Setup(app.GetServiceName(), "127.0.0.1", endpoint.port, 0);
    // Unlike the stop and the remote action, a start isn't attempted on kAdminNoManager, and the
    // client must also have found the service.
    if (setup == kAdminSuccess && client.HasService()) {
        app.WriteAppLog(kLogService, kLogGeneral, "Stopping Service");
        int32_t error = 0;
        // Stop is sent only to a running service; one already stopping is just waited for below.
        if (client.GetStatus(&error) == kServiceRunning)
            client.Stop(&error);
        WaitWhileRunning(client, &error);
        // The lock is let go before the start, since holding it could keep the new instance from
        // running.
        ReleaseSingleInstanceLock();
        app.GetMainLoop().Sleep(5000);
        app.WriteAppLog(kLogService, kLogGeneral, "Starting Service");
        result = client.Start(&error) == 0 ? 0 : 1;
        // A failed start may leave error at 0, so a general code stands in for it.
        if (result)
            PrintFailure("Could not start the service", error ? error : kAdminWrongServiceState);
        client.Close();
    } else {
        // Setup can succeed without finding the service; printing its success code would then
        // explain nothing.
        PrintFailure("Could not start the service", setup == kAdminSuccess ? kAdminDoesNotExist : setup);
    }
    app.LogFlushed(kLogService, kLogCritical, "Resuming Operation");
    return result;
}

int CServiceControl::StopServiceControl()
{
    CServiceClient client(servicePlaces);
    AdminEndpoint endpoint = ReadAdminEndpoint(app);
    client.SetPassword(endpoint.password.c_str());
    int32_t setup = client.Setup(app.GetServiceName(), endpoint.host.c_str(), endpoint.port, 0);
    int32_t error = 0;
    int result = 1;
    // kAdminNoManager is accepted too, so a stop is still tried without a service manager. Stop
    // reports success with 1, whereas Start reports it with 0.
    if ((setup == kAdminSuccess || setup == kAdminNoManager) && client.Stop(&error) == 1) {
        WaitWhileRunning(client, &error);
        ReleaseSingleInstanceLock();
        result = 0;
    } else {
        // When Setup failed, Stop was never called and error is still 0, so the setup code is
        // shown instead.
        PrintFailure("Could not stop the service", error ? error : setup);
    }
    client.Close();
    return result;
}

int CServiceControl::RemoteAction()
{
    // 7 is the length of "-action", so "-actionstatus" gives "status". The caller must have made
    // sure that argument 1 exists and begins with that prefix.
    const char* verb = ArgumentAt(app.GetCommandRun().GetArguments(), 1) + 7;
    if (!*verb) {
        fprintf(stderr, "Usage: -action<VERB> [-password<password>|-password-] [-host<host>:<port>] "
                        "[-params<name=value&...>]\n");
        return 1;
    }
    AdminEndpoint endpoint = ReadAdminEndpoint(app);
    std::string host = endpoint.host;
    int32_t port = endpoint.port;
    // The option replaces host and port together: without a colon the port becomes 0 and the
    // configured one isn't used. The last colon divides them, so "::1:8080" gives "::1" and 8080.
    // The port is read before the resize cuts it off.
    if (const char* hostOption = ArgumentAfterPrefix(app.GetCommandRun().GetArguments(), "-host")) {
        host = hostOption;
        size_t colon = host.rfind(':');
        port = colon == std::string::npos ? 0 : atoi(host.c_str() + colon + 1);
        if (colon != std::string::npos)
            host.resize(colon);
    }
    CStr params;
    if (const char* text = ArgumentAfterPrefix(app.GetCommandRun().GetArguments(), "-params")) {
        // The text gets a leading "&", so "a=1&b=2" is sent as "&a=1&b=2".
        params.AppendSz("&");
        params.AppendSz(text);
    }

    int32_t code = kAdminBadParameter;
    // This also catches the 0 from a missing or unreadable port. No client is made then, and code
    // keeps kAdminBadParameter, which is reported at the end with the result 1.
    if (port < 17) {
        fprintf(stderr, "-host needs a port: -host<host>:<port>\n");
    } else {
        CServiceClient client(servicePlaces);
        client.SetPassword(endpoint.password.c_str());
        code = client.Setup(app.GetServiceName(), host.c_str(), port, 0);
        if (code == kAdminSuccess || code == kAdminNoManager) {
            CStr reply;
            // Without parameters a null pointer is passed rather than an empty text. The reply is
            // printed whatever the code, so details sent along with a failure are shown as well.
            code = client.Command(verb, -1, params.length ? &params : nullptr, nullptr, reply, 0);
            PrintReply(reply);
            client.Close();
        }
    }
    ReleaseSingleInstanceLock();
    if (code == kAdminSuccess)
        return 0;
    std::string what = std::string("Administration command ") + verb + " failed";
    PrintFailure(what.c_str(), code);
    return 1;
}
