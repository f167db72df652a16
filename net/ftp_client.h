// The FTP client: a client multiplexer named "FTPClient" whose connections
// carry FTP jobs from its job list (kept with history), and the command-line
// upload of one file. Used by the main loop thread only.
#pragma once

#include "net/ftp_job.h"
#include "net/job_list.h"
#include "net/multiplexed_client.h"

#include <memory>

class CFTPClient : public CMultiplexedClient {
public:
    CJobList<CFTPJob> jobs;

    explicit CFTPClient(int32_t connections = 1);

    // Appends the job to the pending list, which owns it from then on; 1.
    int QueueJob(std::unique_ptr<CFTPJob> job);
    // Done: into the history.
    void CompleteJob(CFTPJob* job);
    // Back to pending when a retry is left, else failed with code and text.
    void RetryOrFail(CFTPJob* job, int code, const char* text);

    // A connection while jobs are pending or active, else none.
    CClientConnection* NewConnection() final;
    int StartConnection(CMultiplexerConnection* connection, CSocketSet* set) override;
    // A control connection that the server closed: done when the job was
    // quitting, else the job fails (retry first); 1.
    int OnConnectionError(CMultiplexerConnection* connection, int code, const char* text) override;
};

// Uploads localFile to remotePath on host:port (replacing it through a
// temporary name), in passive mode; a data port asks for active mode, which
// this client does not offer (the job fails). Polls every 10 ms until the
// job has ended or timeoutSeconds passed; true only when the job finished.
bool CommandLineFTP(const char* host, int port, const char* dataAddress, int dataPort, const char* user,
                    const char* password, const char* localFile, const char* remotePath, int deleteAfter,
                    int timeoutSeconds = 600);
