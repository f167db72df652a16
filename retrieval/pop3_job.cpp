/*
 * Builds the operation list of a POP3 check and parses the lines of the UIDL reply. Each operation
 * carries a step for success and one for failure, so the order of the AddPOP3Op calls decides
 * where those steps lead. AddQuitOps belongs after AddDownloadOps, so that kPOP3End is the last
 * operation.
 */
#include "retrieval/pop3_job.h"

#include "retrieval/pop3_states.h"

namespace {

void AddPOP3Op(CEmlJob& job, int32_t verb, int32_t onSuccess, int32_t onFailure, int32_t notify, int32_t value)
{
    auto op = std::make_unique<CEmlOp>(verb, onSuccess, onFailure, 0, value);
    op->notify = notify;
    job.AddOp(std::move(op));
}

}  // namespace

CPOP3Job::CPOP3Job(CEmailProtClientManager* owner, const char* account, const char* job, time_t now)
    : CEmlJob(owner, account, job, now)
{
    protocol = 0;
}

CPOP3Job::~CPOP3Job() = default;

void CPOP3Job::AddDownloadOps(int32_t action)
{
    AddPOP3Op(*this, kPOP3Uidl, 1, kStepToLastOp, kEmlOpNotifyNone, action);
    switch (action) {
    case kPOP3Delete:
        // A failed RETR steps 2 ahead to the loop and so passes over DELE: a message that was not
        // fetched is not deleted. The loop steps back 2, to RETR.
        AddPOP3Op(*this, kPOP3Retr, 1, 2, kEmlOpNotifyConfirm, kPOP3Delete);
        AddPOP3Op(*this, kPOP3Dele, 1, 1, kEmlOpNotifyNone, 0);
        AddPOP3Op(*this, kPOP3Loop, -2, 1, kEmlOpNotifyNone, kPOP3Delete);
        break;
    case kPOP3ExpireByAge:
        AddPOP3Op(*this, kPOP3Retr, 1, 2, kEmlOpNotifyConfirm, kPOP3ExpireByAge);
        AddPOP3Op(*this, kPOP3Loop, -1, 1, kEmlOpNotifyNone, kPOP3ExpireByAge);
        AddPOP3Op(*this, kPOP3Expire, 1, 1, kEmlOpNotifyNone, 0);
        break;
    default:
        AddPOP3Op(*this, kPOP3Retr, 1, 1, kEmlOpNotifyConfirm, action);
        AddPOP3Op(*this, kPOP3Loop, -1, 1, kEmlOpNotifyNone, action);
        break;
    }
}

void CPOP3Job::AddQuitOps()
{
    AddPOP3Op(*this, kPOP3Quit, 1, kStepToLastOp, kEmlOpNotifyDone, 0);
    AddPOP3Op(*this, kPOP3End, kStepToLastOp, kStepToLastOp, kEmlOpNotifyNone, 0);
}

// Only the first blank splits: "3 ab cd" gives "3" and "ab cd". On false, entry is untouched.
bool CPOP3Job::ParseUIDLine(const std::string& line, const char* folder, std::unique_ptr<CEmlUIDMsg>& entry)
{
    const size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return false;
    entry = std::make_unique<CEmlUIDMsg>(folder ? folder : "", line.substr(0, blank), line.substr(blank + 1));
    return true;
}
