/*
 * Fetches an account's folder names by running a whole IMAP client on the calling thread. The
 * worker reaches it through Produce, which passes the stored login and endpoint to the static
 * List; List queues a LIST and a LOGOUT, polls the client until it is no longer busy and reads the
 * names from the finished job.
 */
#include "retrieval/imap_folder_listing.h"

#include "net/socket_set.h"
#include "retrieval/imap_client.h"
#include "retrieval/imap_folder.h"
#include "retrieval/imap_job.h"

#include <memory>

CIMAPFolderListing::CIMAPFolderListing(const std::string& login, const std::string& secret, const std::string& host,
                                       int32_t port, bool ssl)
    : CThreadDataSource("IMAPFolders"), user(login), password(secret)
{
    endpoint.Set(host.c_str(), port, ssl ? 1 : 0);
}

CIMAPFolderListing::~CIMAPFolderListing()
{
    // Stopped here and not left to the base class, since the worker runs Produce, which reads
    // members that are destroyed after this body.
    Stop();
}

std::string CIMAPFolderListing::List(const std::string& user, const std::string& password, const CHostPort& endpoint)
{
    CIMAPClient client;
    client.SetConnectionCount(1);
    // A finished job is kept, so that its folders can be read afterwards.
    client.jobs.keepHistory = 1;
    auto job = std::make_unique<CIMAPJob>(nullptr, user.c_str(), "folders", time(nullptr));
    job->endpoint.SetFrom(endpoint);
    job->credentials.Set(0, user.c_str(), password.c_str(), 0, nullptr);
    // Every folder: the empty reference name and the pattern "*".
    job->AddListFoldersOps(false, "LIST", "\"\" \"*\"", 0);
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    client.AdjustConnections();
    do {
        CSocketSet set;
        client.PrepareSelect(&set);
        set.Wait(1);
        client.Poll(&set);
    } while (client.Busy());
    std::string body;
    for (CEmlJob* done = client.jobs.history.head; done; done = done->next) {
        CIMAPJob* listed = client.Job(done);
        // A job that collected no folder list adds nothing, so a failed login gives an empty body.
        if (!listed || !listed->folders)
            continue;
        for (int32_t i = 0; i < listed->folders->Count(); ++i) {
            const CEmailFolder* folder = listed->folders->At(i);
            const char* name = folder && folder->name.data ? folder->name.data : "";
            if (std::string(name) != "[Gmail]")
                body += std::string(name) + "\r\n";
        }
    }
    return body;
}

void CIMAPFolderListing::Produce(CStr& result)
{
    const std::string body = List(user, password, endpoint);
    result.Append(static_cast<int32_t>(body.size()), body.data());
}
