// One POP3 session (RFC 1939) of the POP3 client: connect, greeting, STLS on
// a plain connection (RFC 2595), USER/PASS or APOP, then the job's
// operations (UIDL, RETR of every message the account's UID cache does not
// know, streamed into a new message file, DELE or expiry by age) and QUIT.
// A password goes out in clear only to a loopback peer or when the account
// allows it. What a server sends is bounded by the client's settings.
// Used on the main loop thread only.
#pragma once

#include "retrieval/eml_client_connection.h"
#include "retrieval/eml_uid_list.h"
#include "retrieval/pop3_message_reception.h"

#include <cstdint>
#include <string>

class CPOP3Client;

class CPOP3Connection : public CEmlClientConnection {
public:
    explicit CPOP3Connection(CPOP3Client& owner, ClockSource clock = SystemSeconds);
    ~CPOP3Connection() override;

    // Takes the job's endpoint and login, opens the trace when the job or
    // the client asks for one, and connects.
    void StartJob(CEmlJob* newJob) override;
    // Records code and text on the held job and hands it back: failed when
    // the UIDL listing had not come (the manager hears of it once), else
    // finished, so that what was fetched stays known. Nothing without a job.
    void FailJob(int code, const char* text);
    // A state outlived the time-out: the client hears of it as -4
    // "Timeout", then the connection closes.
    void OnTimeout();

    int GetProtocol() override { return kProtocolPOP3; }
    const char* GetProtocolName() override { return "POP3"; }
    // The state, and the held job's operation count, current index and verb.
    void GetDescription(CStr& text) override;
    // A job still held when the connection closes is handed back finished.
    void OnClose() override;
    // A job still held when the session ends is handed back (failed before
    // the listing came).
    void OnFinished(int flag) override;

    int ReadResponse(CState* state, int* code, CStr& text) override;
    int HandleResponse(CState* state, int code, const char* text) override;
    int SendCommand(CState* state) override;

    // For tests: the APOP timestamp kept from the greeting, and the last
    // message file name.
    const std::string& APOPTimestamp() const { return apopTimestamp; }
    const std::string& MessageFileName() const { return message.FileName(); }

private:
    // Answer codes of ReadResponse beyond 1 (+OK) and 0 (-ERR).
    static constexpr int kReplyFault = -1;

    CPOP3Client* Client() const { return pop3Client; }
    int SendLine(const std::string& line, int32_t state, bool await);
    // The verb of the job's current operation; the end state without one.
    int CurrentVerb();
    // Moves the operation cursor by steps (with the operation's notice)
    // and answers the verb then current.
    int MoveBy(int32_t steps);
    // Records a failure on the job: told to the manager at once once the
    // listing came (the job will end finished), else kept for the failed
    // finish to tell.
    void Record(int code, const char* text);
    // Fails the session: records code and text and ends it without QUIT.
    int Abort(int code, const std::string& text);
    const char* Host() const;
    const char* User() const;
    long Port() const { return static_cast<long>(endpoint.port); }
    bool PeerIsLoopback() const;

    int HandleGreeting(int code, const char* text);
    int HandleStls(int code);
    int HandleLogin(int code, const char* text);
    int HandleListing(int code);
    int HandleDelete(int code, const char* text);
    int HandleExpire(int code, const char* text);
    int SendRetr();
    int ReceiveMessage();
    int FinishMessage();
    int SendDelete();
    int SendExpire();
    int Loop();
    int NextOperation();
    // Ends the reception of a message; one not handed over is dropped
    // with its file.
    void ForgetMessage();
    // At the end of a session: gives back the room a long reply or listing
    // took (the receive buffer, the expiry list), so that an idle
    // connection holds none of it.
    void ReleaseSessionMemory();
    std::string BuildFileName(const std::string& uid);

    CPOP3Client* pop3Client;  // not owned: the client that made the connection
    std::string apopTimestamp;
    CPOP3MessageReception message;
    bool listReceived = false;
    CEmlUIDList expiry;
};
