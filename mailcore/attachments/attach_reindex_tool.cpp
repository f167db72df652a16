/*
 * Runs a single re-index without the server: it configures an attachment process, lets it write
 * and queue the records, and then serves the job client's sockets itself until the work is done or
 * the time is up.
 */
#include "mailcore/attachments/attach_reindex_tool.h"

#include "host/app.h"
#include "host/app_statistics.h"
#include "mailcore/attachments/attachments.h"
#include "net/http_job_client.h"
#include "net/socket_set.h"

#include <chrono>
#include <filesystem>

AttachReindexOutcome ReindexAttachmentsTool(CApp& app, int32_t waitSeconds)
{
    AttachReindexOutcome outcome;
    app.GetStatistics().InitStatistics();
    if (!app.LoadConfiguration(app.GetServiceName()))
        return outcome;
    CAttachments process;
    process.OpenLog();
    app.SetUpComponent(&process);
    if (!process.Store()) {
        process.Stop();
        return outcome;
    }
    std::vector<std::string> files;
    outcome.records = process.Reindex(&files);
    // Without an answer from the store at configuration, each add would only
    // wait out its retries.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    // The steady clock keeps the deadline right when the system time is changed during the wait.
    while (process.connectionOk && process.JobClient().jobs.HasWork() && std::chrono::steady_clock::now() < until) {
        CSocketSet set;
        process.JobClient().PrepareSelect(&set);
        set.Wait(10);
        process.JobClient().Poll(&set);
    }
    process.Stop();
    for (const std::string& file : files) {
        std::error_code error;
        // A file that is still there counts as not taken. The error code keeps a failed test from
        // throwing; such a file is not counted.
        outcome.waiting += std::filesystem::exists(file, error) ? 1 : 0;
    }
    return outcome;
}
