// A POP3 client manager for the session tests: one account's UID cache,
// message files kept in memory by name, and a record of what the session
// told it. Runs a client as the main loop does, bounded in time.
#pragma once

#include "foundation/files/mem_stream.h"
#include "message/email.h"
#include "net/socket_set.h"
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/eml_uid_cache.h"
#include "retrieval/pop3_client.h"
#include "retrieval/pop3_job.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A memory stream that also copies every byte written into a text the
// manager keeps after the stream is gone.
class CopyingStream : public CMemStream {
public:
    explicit CopyingStream(std::string* copy) : copy(copy) {}
    int Write(int32_t length, const char* data) override
    {
        copy->append(data, static_cast<size_t>(length));
        return CMemStream::Write(length, data);
    }

private:
    std::string* copy;
};

class POP3TestManager : public CEmailProtClientManager {
public:
    struct Fetched {
        std::string uid;
        std::string content;
    };

    CEmlUIDCache cache;
    CPOP3Client* client = nullptr;
    std::map<std::string, std::string> files;  // every message file made, by name
    std::vector<std::string> discarded;
    std::vector<Fetched> fetched;               // what OnMessage got, in order
    int messageAnswer = 0;
    int jobErrors = 0;
    int stepsDone = 0;
    std::vector<int> errorCodes;                // the job's error at each OnJobError
    std::vector<std::string> errorTexts;
    std::vector<CProtError> lastErrors;         // the job's failed operations at the last OnJobError
    bool active = true;
    int inactiveAfterMessages = -1;             // IsAccountActive answers no after that many
    int64_t durationWhileWaiting = 0;           // the limit, while other jobs wait
    bool failStreams = false;
    // Called with the listing after the cache compared it.
    std::function<void(CEmlUIDList*, CEmlUIDList*)> afterCompare;
    // Called at each OnMessage before it answers.
    std::function<void()> onMessage;

    POP3TestManager() = default;

    std::unique_ptr<CStream> CreateMessageFile(const char* name) override
    {
        if (failStreams)
            return nullptr;
        std::string& copy = files[name];
        copy.clear();
        lastName = name;
        return std::make_unique<CopyingStream>(&copy);
    }
    void DeleteMessageFile(const char* name) override { discarded.push_back(name); }
    CEmlUIDCache* GetUIDCache(const char*, const char*, const char*) override { return &cache; }
    int OnUIDList(const char*, const char*, const char*, time_t now, CEmlUIDList* listing, bool expire,
                  CEmlUIDList* expiry) override
    {
        const int rc = cache.Compare(now, listing, expire, expiry);
        if (afterCompare)
            afterCompare(listing, expiry);
        return rc;
    }
    int OnMessage(const char*, const char*, const char*, const CEmlUIDMsg* entry, std::unique_ptr<CEmail>& email,
                  const char*, const char*) override
    {
        fetched.push_back({entry ? entry->UID() : "", files[email && email->GetUID() ? email->GetUID() : lastName]});
        if (onMessage)
            onMessage();
        return messageAnswer;
    }
    bool IsAccountActive(const char*, const char*) override
    {
        if (inactiveAfterMessages >= 0 && static_cast<int>(fetched.size()) >= inactiveAfterMessages)
            return false;
        return active;
    }
    bool ConfirmStep(const char*, const char*, CEmlJob*) override { return true; }
    void OnJobError(const char*, const char*, CEmlJob* job) override
    {
        ++jobErrors;
        errorCodes.push_back(job ? job->error : 0);
        errorTexts.push_back(job && job->errorText.data ? job->errorText.data : "");
        if (job)
            lastErrors = job->GetErrors();
    }
    void OnStepDone(const char*, const char*, CEmlJob*) override { ++stepsDone; }
    int64_t GetMaxDuration(int32_t) override
    {
        return client && client->jobs.GetPendingHead() ? durationWhileWaiting : 0;
    }

private:
    std::string lastName;
};

// A POP3 job for user at 127.0.0.1:port with the account's action.
inline std::unique_ptr<CPOP3Job> MakePOP3Job(CEmailProtClientManager* manager, const char* jobId, int port,
                                             const std::string& user, const std::string& password, int32_t action,
                                             int loginType = 0)
{
    auto job = std::make_unique<CPOP3Job>(manager, "account@example.test", jobId, time(nullptr));
    job->endpoint.Set("127.0.0.1", port, 0);
    job->credentials.Set(loginType, user.c_str(), password.c_str(), 0, nullptr);
    job->AddDownloadOps(action);
    job->AddQuitOps();
    return job;
}

// Whether any connection of the client still runs a session.
inline bool POP3ClientBusy(CPOP3Client& client)
{
    if (client.jobs.HasWork())
        return true;
    for (int32_t i = 0; i < client.connections.count; ++i)
        if (client.connections.GetAt(i)->IsActive())
            return true;
    return false;
}

// Passes of the client as the main loop makes them until no job is left
// and every session ended, or limitMs passed; whether it got there.
inline bool RunPOP3Client(CPOP3Client& client, int limitMs = 20000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    do {
        CSocketSet set;
        client.PrepareSelect(&set);
        set.Wait(10);
        client.Poll(&set);
    } while (POP3ClientBusy(client) && std::chrono::steady_clock::now() < until);
    return !POP3ClientBusy(client);
}
