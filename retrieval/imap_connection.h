// One IMAP4rev1 session (RFC 3501, with IDLE of RFC 2177 and APPENDUID of
// RFC 4315) run for the job its connection holds: connect, greeting,
// STARTTLS where the server offers it, LOGIN, the job's operations one
// command at a time (each operation's verb names the state that performs
// it), LOGOUT. Stepped by the IMAP client on the main loop thread.
//
// LOGIN travels only under TLS (the endpoint's, or STARTTLS when offered,
// the certificate checked as the endpoint says) unless the server is on
// this host or the account allows a plain login.
#pragma once

#include "retrieval/eml_client_connection.h"
#include "retrieval/eml_uid_list.h"
#include "retrieval/imap_caps.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CIMAPClient;
class CIMAPJob;
class CEmlOp;
class CStream;

// What a session does after the greeting, before LOGIN.
enum IMAPLoginRoute : int {
    kIMAPRouteLogin,        // log in now
    kIMAPRouteStartTLS,     // STARTTLS first
    kIMAPRouteCapability,   // ask the capabilities first (the greeting named none)
    kIMAPRouteRefuse,       // no TLS to be had: the password stays here
};

// The route for a session: TLS already running, the server on this host,
// the capabilities known and offering STARTTLS, the account allowing a
// plain login.
IMAPLoginRoute ChooseIMAPLoginRoute(bool tls, bool loopback, bool capsKnown, bool offersStartTLS,
                                    bool plainAllowed);
// Whether host names this machine (localhost, 127.0.0.0/8, ::1).
bool IsLoopbackHost(const char* host);

class CIMAPConnection : public CEmlClientConnection {
public:
    static constexpr int32_t kAppendPiece = 1048576;          // bytes of an APPEND literal per step
    static constexpr int64_t kMaxMessageBytes = int64_t{512} << 20;  // a larger fetched literal is skipped
    static constexpr int32_t kMaxPendingBytes = 16 << 20;     // untagged data held while an answer waits
    static constexpr int32_t kIdleRenewSeconds = 28 * 60;     // an IDLE is ended and begun again this often
    static constexpr int32_t kIdleLimitSeconds = 1800;

    // A session of owner, which made it.
    explicit CIMAPConnection(CIMAPClient& owner, ClockSource clock = SystemSeconds);
    ~CIMAPConnection() override;

    // Takes the job (held until FinishJob): endpoint (the client's default
    // when the job names no host), credentials, trace; the session starts
    // at Connect.
    void StartJob(CEmlJob* newJob) override;
    // The quoted user and password for LOGIN; false when either cannot be
    // quoted (a line break), which fails the login.
    bool PrepareCredentials();

    void AddStates() override;
    int GetProtocol() override { return kProtocolIMAP; }
    const char* GetProtocolName() override { return "IMAP"; }
    void GetDescription(CStr& text) override;
    // One step of the session on the client's time-out (the IDLE wait on
    // its own); a step that stays in its state while it turns between a
    // command and its answer goes on at once, so that what stays waits
    // for input.
    int RunState(CState* state) override;
    int ReadResponse(CState* state, int* code, CStr& text) override;
    int HandleResponse(CState* state, int code, const char* text) override;
    int SendCommand(CState* state) override;
    void GetTraceName(CStr& path) override;
    // The state outlived its time-out: an IDLE wait goes on to renew its
    // IDLE; any other state fails the job with -4 "Timeout" and closes.
    void OnTimeout();
    // Kept past the client's duration: a session that idles between its
    // work (IMAP Push) logs out where it would idle next, at once when it
    // idles, and its job ends without failure; any other session ends as a
    // timed-out one.
    void OnOutlived() override;

    // The status: the state, the last command (a LOGIN without its
    // password) and the job's operation.
    const CStr& WriteStatusXML();

    // Ends the IDLE being waited in (DONE), so that the work put into the
    // job in its place goes on; false when the session is not idling.
    bool EndIdle();

    const CIMAPCaps& Caps() const { return caps; }
    const CStr& ProtocolLevel() const { return protocolLevel; }
    bool Idling() const { return idleStart > 0; }
    bool TLSActive() const;

private:
    CIMAPJob* Job() const;
    CEmlOp* CurrentOp() const;
    // Queues tag + command + CR LF and awaits the answer; state.
    int SendTagged(const std::string& command, int32_t state);
    // The next steps read the answer, and the socket is watched for it now.
    void AwaitAnswer();
    // The verb of the current operation, or LOGOUT when none is left or an
    // IDLE is next on a connection kept past its duration; asks the
    // manager's NextWork before an IDLE.
    int NextVerb();
    int Advance();
    int StepOnFailure();
    // Records the failure on the job (the manager hears of it) and moves by
    // the step on failure.
    int Fail(int32_t code, const char* text);
    // Fails and finishes the job, the session ends.
    int EndFailed(int32_t code, const char* text);
    int AfterGreeting();
    int HandleIdle(CState* state, bool success, const char* text);
    int HandleUID(bool success, const char* text);
    int SendUID(CEmlOp* op);

    // What SendCommand does in a state: the step that sends the state's
    // command (or reads, waits, moves on) with the current operation and
    // answers the next state.
    using CommandRun = int (CIMAPConnection::*)(int32_t state, CEmlOp* op);
    struct CommandStep {
        int32_t state;
        bool startsCommand;  // a fresh command: the manager may end the session before it
        CommandRun run;
    };
    // The step of state; null for a state that sends nothing.
    static const CommandStep* FindCommandStep(int32_t state);
    // The steps, one per state or family of states; op may be null.
    int StepToNextOperation(int32_t state, CEmlOp* op);
    int ReadGreeting(int32_t state, CEmlOp* op);
    int SendCapability(int32_t state, CEmlOp* op);
    int SendStartTLS(int32_t state, CEmlOp* op);
    int SendNoop(int32_t state, CEmlOp* op);
    int SendLogin(int32_t state, CEmlOp* op);
    int SendLogout(int32_t state, CEmlOp* op);
    int SendSelect(int32_t state, CEmlOp* op);
    // CREATE, DELETE, SUBSCRIBE or UNSUBSCRIBE of the operation's folder.
    int SendFolderCommand(int32_t state, CEmlOp* op);
    int SendRename(int32_t state, CEmlOp* op);
    // LIST or LSUB: the operation's texts are the whole command.
    int SendList(int32_t state, CEmlOp* op);
    int SendAppend(int32_t state, CEmlOp* op);
    int SendAppendData(int32_t state, CEmlOp* op);
    int SendExpunge(int32_t state, CEmlOp* op);
    int SendUIDCommand(int32_t state, CEmlOp* op);
    int SendIdle(int32_t state, CEmlOp* op);
    int WaitInIdle(int32_t state, CEmlOp* op);
    int SendIdleEnd(int32_t state, CEmlOp* op);
    int EnumerateMail(int32_t state, CEmlOp* op);
    int EnumerateFolders(int32_t state, CEmlOp* op);
    int ReceiveData(int32_t state, CEmlOp* op);
    // One step of a fetched message's literal; the next state.
    int ReceiveMessage();
    // The start of a FETCH answer's literal: kLiteralStarted,
    // kLiteralIncomplete or kLiteralAbsent.
    int StartMessageLiteral();
    int HandOverMessage(bool success, const char* text);
    // Appends the next piece of the APPEND literal (at most kAppendPiece
    // bytes; CR LF after the last one) to the send buffer; false when the
    // stream holds less than announced.
    bool QueueAppendPiece(CEmlOp* op);
    // Drops the first count received bytes.
    void Consume(size_t count);
    void ClearReceived();
    // Moves the complete untagged lines of a UID listing out of the
    // received text; false past the listing's bound.
    bool TakeUIDLines();
    // Parses the untagged data received (final: all of it) for the job.
    void ParseUntaggedData(bool final);
    // The end of a command whose answer only carries untagged data: on
    // success that data is read and the job advances; on failure it gets
    // the failure code.
    int UntaggedThenAdvance(bool ok, int32_t failure, const char* text);
    void ResetSession();

    CIMAPClient& imapClient;  // not owned: the client that made the session
    CStr tag;
    int32_t tagCounter = 0;
    CStr quotedUser;
    CStr quotedPassword;
    CStr statusText;
    CStr lastCommand;
    CStr protocolLevel;
    CIMAPCaps caps;
    bool capsKnown = false;
    bool loginCapabilities = false;  // the CAPABILITY asked before LOGIN
    bool loggedIn = false;
    time_t idleStart = 0;
    bool idleRenewing = false;
    int64_t literalLeft = 0;
    bool discarding = false;         // a literal read and dropped
    bool literalStarted = false;
    std::unique_ptr<CStream> message;
    std::string messageFile;
    std::string fetchedDate;
    std::string fetchedFlags;
    int32_t fileCounter = 0;
    int64_t appendSent = 0;
    bool appendWhole = false;        // the APPEND went with its literal (LITERAL+)
    CEmlUIDList expiry;
    std::vector<std::string> uidLines;
};
