/*
 * Keeps a mail account's retrieval state: whether a check is running, when the last one took
 * place, and how fetched mail is addressed. The busy flag is tested against the jobs the two
 * protocol clients hold, and the modification time of the UID cache's file stores the last check.
 */
#include "retrieval/pop3_account.h"

#include "foundation/files/file_info.h"
#include "message/email.h"
#include "retrieval/eml_client_connection.h"
#include "retrieval/email_protocol_client.h"

#include <algorithm>
#include <strings.h>

// Every protocol other than IMAP gets the POP3 ports.
int32_t UsualPort(int32_t protocol, bool ssl)
{
    if (protocol == kAccountIMAP)
        return ssl ? 993 : 143;
    return ssl ? 995 : 110;
}

CPOP3Account::~CPOP3Account()
{
    cache.Save();
}

void CPOP3Account::RebuildDisplayText()
{
    displayText = std::string(GetKindName()) + " Account " + GetDisplayName();
}

// Strips the routing prefix regardless of case, then cuts from the first exact match of stripEnd.
// With "box-" and ".old", "Box-sales.old" becomes "sales". If nothing is left, no recipient is
// added.
void CPOP3Account::AddRecipient(CEmail& email, const std::string& address) const
{
    std::string text = address;
    const std::string& start = routing.stripStart;
    if (!start.empty() && text.size() >= start.size() && strncasecmp(text.c_str(), start.c_str(), start.size()) == 0)
        text.erase(0, start.size());
    if (!routing.stripEnd.empty()) {
        const size_t end = text.find(routing.stripEnd);
        if (end != std::string::npos)
            text.erase(end);
    }
    if (text.empty())
        return;
    if (routing.displayTo) {
        // Once in To: however often a route names it.
        if (email.toField.Find(text.c_str()) < 0) {
            email.toField.AddText(text.c_str());
            email.toField.SetChanged();
        }
    } else {
        email.SetModified(1);
    }
    // The envelope receives the recipient in both cases; displayTo decides only whether To shows
    // it.
    email.envelope.AddRecipient(text.c_str());
}

// Both ids must be present and match, so a job lacking either belongs to no account.
bool CPOP3Account::OwnsJob(const CEmlJob& job) const
{
    return job.accountId.data && target == job.accountId.data && job.jobId.data && currentJob == job.jobId.data;
}

static bool ClientHoldsJob(CEmailProtocolClient& client, const CPOP3Account& account)
{
    auto matches = [&account](const CEmlJob* job) { return job && account.OwnsJob(*job); };
    for (const CEmlJob* job = client.jobs.pending.head; job; job = job->next)
        if (matches(job))
            return true;
    for (const CEmlJob* job = client.jobs.active.head; job; job = job->next)
        if (matches(job))
            return true;
    // A connection may have no job; matches handles the null.
    for (int32_t i = 0; i < client.connections.count; ++i)
        if (matches(client.MailConnection(i)->job))
            return true;
    return false;
}

// Not a plain query: clears the flag once neither client holds the account's job, so a job that
// vanished without EndCheck does not block the account.
bool CPOP3Account::IsBusy(CEmailProtocolClient& pop3, CEmailProtocolClient& imap)
{
    if (!busy)
        return false;
    if (ClientHoldsJob(pop3, *this) || ClientHoldsJob(imap, *this))
        return true;
    busy = false;
    return false;
}

// A failed check also renews the last check time, but its cache is not saved; the table is reset
// either way.
void CPOP3Account::EndCheck(time_t now, bool failed)
{
    busy = false;
    SetLastCheckTime(now);
    if (!failed)
        cache.Save();
    cache.ResetTable();
}

void CPOP3Account::SetLastCheckTime(time_t time)
{
    lastCheck = time;
    const std::string& path = cache.UIDPath();
    if (path.empty())
        return;
    // The file's time is the last check: renewed in place when the file
    // exists, so that it does not grow with every check.
    if (!RegularFileExists(path.c_str()))
        cache.Touch();
    SetFileModifiedTime(path.c_str(), time);
}

int64_t CPOP3Account::GetLastCheckTime(time_t now) const
{
    const std::string& path = cache.UIDPath();
    if (path.empty() || !RegularFileExists(path.c_str()))
        return 0;
    // Capped at now, so a file time in the future is not reported as such.
    return std::min<int64_t>(now, GetFileModifiedTime(path.c_str()));
}

void CPOP3Account::SetUIDFileNames(const std::string& folder)
{
    cache.SetFileName(CEmlUIDCache::FileNameFor(folder, loginName, endpoint.host.data ? endpoint.host.data : ""));
}
