// One control connection of the FTP client: it logs in (by the job's login
// type), sets binary mode, and carries the job's operations one after
// another, each transfer over a passive data connection to the control
// connection's own server, then says QUIT. The data socket is moved in
// non-blocking steps on every pass while a transfer runs.
#pragma once

#include "foundation/text/binstr.h"
#include "net/client_connection.h"
#include "net/socket.h"

#include <cstdio>
#include <memory>
#include <string>

class CFTPClient;
class CFTPJob;
class CFTPOp;

class CFTPConnection : public CClientConnection {
public:
    enum : int32_t {
        kConnectState = 1,
        kGreetingState,
        kLoginState,
        kTypeState,
        kNextOpState,
        kPassiveState,
        kCommandState,
        kTransferState,
        kTransferDoneState,
        kDeleteState,
        kRenameFromState,
        kRenameToState,
        kQuitState,
        kFinishedState,
    };
    static constexpr int32_t kPiece = 65536;

    CFTPJob* job = nullptr;  // owned by the client's job list

    // A connection of client's pool.
    explicit CFTPConnection(CFTPClient& client, ClockSource clock = SystemSeconds);
    ~CFTPConnection() override;

    void StartJob(CFTPJob* newJob);
    CFTPJob* ReleaseJob();
    // The job fails with text (on its current operation too): retried when
    // its list allows, else failed. The connection lets go of it.
    void FailJob(const char* text);
    int Quitting() const { return quitting; }
    int HadGreeting() const { return greeted; }

    void AddStates() override;
    int GetProtocol() override { return kProtocolFTP; }
    const char* GetProtocolName() override { return "FTP"; }
    void OnFinished(int flag) override;
    int ReadResponse(CState* state, int* code, CStr& text) override;
    int HandleResponse(CState* state, int code, const char* text) override;
    int SendCommand(CState* state) override;

private:
    CFTPClient* ftpClient;  // not owned: the client that made the connection

    // The client while it holds the connection; null once its pool let go
    // (the multiplexer clears the owner before deleting its connections).
    CFTPClient* Client() const { return owner ? ftpClient : nullptr; }
    int SendLine(const std::string& line, int32_t state);
    // The login step's command; empty when the steps have run out.
    std::string LoginCommand() const;
    int HandleLogin(int code, const char* text);
    // Opens the passive data connection to the reply's port; false when
    // the reply holds none.
    bool OpenPassive(const char* text);
    // One step of the transfer; the next state.
    int Pump();
    void CloseTransfer();
    // The current operation is done: on to the next.
    int NextOperation();

    std::unique_ptr<CSocket> data;
    int dataConnected = 0;
    std::FILE* file = nullptr;  // the local file of the transfer (closed by CloseTransfer)
    CStr pending;               // read from the file, not yet sent
    int fileDone = 0;
    int loginStep = 0;
    int quitting = 0;
    int greeted = 0;
};
