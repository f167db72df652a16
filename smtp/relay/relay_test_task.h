// The relay's connection test: a one-off worker thread ("TestConnect")
// connects to a server as the relay would, sends the relay's HELO line and
// writes a verdict with the server's answer as the body of the
// administration reply, which is sent once the thread has finished. The
// main loop never waits for it.
#pragma once

#include "net/host_port.h"
#include "net/thread_data_source.h"

#include <cstdint>
#include <string>

class CAdminReply;
class CHTTPRequest;

// The verdicts, each followed by the server's answer where one was read.
inline constexpr char kRelayTestInternalError[] = "Test connection failed: Internal Error\n";
inline constexpr char kRelayTestNoCommunication[] = "Test connection failed: Couldn't communicate with server\n";
inline constexpr char kRelayTestUnexpected[] = "Test connection failed: Server responded with unexpected response:\n";
inline constexpr char kRelayTestItself[] =
    "Test connection failed:\n"
    "It may be that you configured the relay to send to itself, please check your settings\n"
    "Response received:\n";
inline constexpr char kRelayTestSuccess[] = "Test connection successful:\n";

class CSMTPRelayTestTask : public CThreadDataSource {
public:
    CHostPort endpoint;       // the server tested; copied in before Begin
    std::string heloLine;     // sent followed by CRLF; "HELO" when empty
    std::string productName;  // an answer naming it comes from this system itself
    int waitSeconds = 60;     // send and receive time-outs of the exchange

    CSMTPRelayTestTask();
    ~CSMTPRelayTestTask() override;

    // The verdict on an exchange: ok is whether it succeeded, answer what
    // the server said.
    static std::string Verdict(int ok, const std::string& answer, const CHostPort& endpoint,
                               const std::string& productName);

protected:
    // One exchange with the server, then the verdict.
    void Produce(CStr& result) override;
};

// The command: reads "server", "port" (a number; 0 or missing: none),
// "ssl" and "local" of the request. Without server or port the reply text
// is the internal-error verdict; otherwise a task for the normalised server
// (NormaliseServerName) with the local HELO line when "local" is set, else
// the remote one, starts and becomes the reply's body source. Always 0.
int StartRelayTestConnection(CHTTPRequest* request, CAdminReply* reply, const char* remoteHeloLine,
                             const char* localHeloLine, const char* productName);

// "..." becomes empty; "<exchange>" becomes this machine's address, or
// "127.0.0.1" when it has none; anything else stays.
std::string NormaliseServerName(const char* server);
