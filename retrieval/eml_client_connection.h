// The connection a mail protocol session (POP3 or IMAP) runs on: it carries
// one job at a time, lent by its client's job list, and hands it back
// finished or failed.
#pragma once

#include "net/client_connection.h"

#include <string_view>

class CEmailProtocolClient;
class CEmlJob;

class CEmlClientConnection : public CClientConnection {
public:
    CEmlJob* job = nullptr;                   // not owned: the client's job list holds it
    CEmailProtocolClient* client = nullptr;   // not owned
    class CLog* log = nullptr;                // the owning component's log; may be null

    explicit CEmlClientConnection(ClockSource clock = SystemSeconds) : CClientConnection(clock) {}

    // Begins the session for job (held from now on until FinishJob).
    virtual void StartJob(CEmlJob* newJob) = 0;
    // Hands the job back to the client, which finishes and deletes it.
    void FinishJob(bool failed);

    // The bytes received and not yet taken.
    std::string_view Received() const
    {
        return receive.data ? std::string_view(receive.data, static_cast<size_t>(receive.length)) : std::string_view();
    }
};
