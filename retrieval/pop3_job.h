// The job of one POP3 account check: the endpoint and login of the account,
// whether it may log in without TLS, and the operations of a download
// (UIDL, then RETR with DELE or expiry by the account's action, then QUIT).
#pragma once

#include "retrieval/eml_job.h"

#include <cstdint>

// The account's action with downloaded messages: the value of its
// operations.
enum POP3Action : int32_t {
    kPOP3Keep = 0,
    kPOP3Delete = 1,
    kPOP3ExpireByAge = 2,
};

// Login type of the credentials that asks for APOP instead of USER/PASS.
inline constexpr int kPOP3LoginAPOP = 64;

class CPOP3Job : public CEmlJob {
public:
    // The account allows USER/PASS or APOP to a server off loopback that
    // offers no TLS (logged as a warning each time). Off unless set.
    bool allowClearLogin = false;

    CPOP3Job(CEmailProtClientManager* manager, const char* accountId, const char* jobId, time_t now);
    ~CPOP3Job() override;

    // UIDL, then by action: Keep (and any unknown value) RETR and the loop;
    // Delete RETR, DELE and the loop; Expire RETR, the loop and the expiry.
    // A RETR that fails moves on to the loop (Keep, Delete) or the expiry.
    void AddDownloadOps(int32_t action);
    // QUIT (the manager told when the job leaves it) and the end.
    void AddQuitOps();

    // "<number> <uid>": the number before the first blank, the UID after
    // it; a line without a blank is skipped.
    bool ParseUIDLine(const std::string& line, const char* folder, std::unique_ptr<CEmlUIDMsg>& entry) override;
};
