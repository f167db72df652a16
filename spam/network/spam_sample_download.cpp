/*
 * Fetches a mail folder over IMAP and passes the result to the two folder tools.
 * RunSpamSampleDownloadTool fills a SpamSampleDownload from the arguments and the configuration;
 * DownloadSpamSamples queues a job for it, drives the client until it is idle, extracts the values
 * and deletes the folder. The output folder is scratch space: whatever it held before the run is
 * examined and removed as well.
 */
#include "spam/network/spam_sample_download.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "foundation/containers/sz_list.h"
#include "mailcore/app/mail_server_app.h"
#include "net/socket_set.h"
#include "retrieval/imap_client.h"
#include "retrieval/imap_job.h"
#include "spam/network/spam_folder_tools.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

namespace {

constexpr const char* kSampleFolderPrefix = "Spam/";
constexpr int32_t kSampleArguments = 6;  // program, option, user, password, folder, output folder

}  // namespace

int DownloadSpamSamples(const SpamSampleDownload& download)
{
    if (download.host.empty()) {
        std::fprintf(stderr, "-dnsblupdate: no sample server is configured (SampleHost)\n");
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(download.outputFolder, error);
    CIMAPClient client;
    client.SetConnectionCount(1);
    auto job = std::make_unique<CIMAPJob>(nullptr, download.user.c_str(), "samples", std::time(nullptr));
    job->endpoint.Set(download.host.c_str(), download.port, 0);
    job->credentials.Set(0, download.user.c_str(), download.password.c_str(), 0, nullptr);
    job->AddDownloadOps((kSampleFolderPrefix + download.folder).c_str(), download.outputFolder.c_str(), 0, false,
                        false);
    job->AddLogoutOp();
    client.AddJob(std::move(job));
    client.AdjustConnections();
    // The client's own time-outs end a session that hangs.
    do {
        // Each pass builds a new socket set, waits on it for up to 10 ms and lets the client act
        // on the outcome. Busy is first asked after one full pass.
        CSocketSet set;
        client.PrepareSelect(&set);
        set.Wait(10);
        client.Poll(&set);
    } while (client.Busy());
    const std::string folder = download.outputFolder;
    // The list files are named by adding to the folder's path, so "tmp/s" gives "tmp/s.ip.dat",
    // which remove_all leaves alone. This needs a path without a trailing slash. Both extractions
    // have to run before the folder goes.
    const int32_t ips = ExtractOriginatingIPs(folder.c_str(), (folder + ".ip.dat").c_str());
    const int32_t domains = ExtractURLDomains(folder.c_str(), (folder + ".url.dat").c_str());
    std::filesystem::remove_all(folder, error);
    // A result of 0 only means that no value was new, so just negative ones count as failures.
    if (ips < 0 || domains < 0) {
        std::fprintf(stderr, "-dnsblupdate: the list files beside %s cannot be written\n", folder.c_str());
        return 1;
    }
    return 0;
}

int RunSpamSampleDownloadTool(CMailServerApp& app, const CSZList* arguments)
{
    // Six entries guarantee that the indices 2 to 5 read below exist.
    if (!arguments || arguments->count < kSampleArguments) {
        std::fprintf(stderr, "-dnsblupdate: user, password, folder and output folder are needed\n");
        return 1;
    }
    SpamSampleDownload download;
    download.user = arguments->items[2];
    download.password = arguments->items[3];
    download.folder = arguments->items[4];
    download.outputFolder = arguments->items[5];
    // A missing file leaves the descriptor's defaults.
    app.ReadConfiguration(app.GetServiceName());
    // Without a configuration the host stays empty, and DownloadSpamSamples then stops with its
    // message.
    if (CConfig* config = app.GetConfig()) {
        CStr host;
        config->GetString(app.GetDescriptorRoot(), ConfigKey("spamblocker:samplehost"), host);
        download.host = host.data ? host.data : "";
        config->GetInt(app.GetDescriptorRoot(), ConfigKey("spamblocker:sampleport"), &download.port);
    }
    return DownloadSpamSamples(download);
}
