/*
 * Runs a relay inside the calling process and feeds it stored messages, all addressed to one
 * server. The flags are read first, then the stores are opened, the target is written into the
 * configuration, and the relay is configured and started, in that order. After that the tool
 * alternates between queueing one subfolder and draining the queue. The relay is driven from the
 * calling thread by the passes in Drain, so messages are queued only between drains.
 */
#include "smtp/relay/smtp_relay_load_tool.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "host/command_args.h"
#include "mailcore/app/mail_server_app.h"
#include "message/email_address.h"
#include "message/store_email.h"
#include "net/socket_set.h"
#include "smtp/relay/smtp_relay.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace {

// The test domain when -domain is not given.
constexpr char kDefaultTestDomain[] = "smtpload.test";

struct LoadStore {
    const char* name;
    const char* folder;
};
// The order matters: RunSMTPLoadTester hands these stores to the relay by index, 0 for Out, 1 for
// Queue, 2 for Retry and 3 for Error. The folder names also serve to leave these folders out of
// the load.
constexpr LoadStore kStores[] = {{"Out", "./emailout/"}, {"Queue", "./emailqueue/"}, {"Retry", "./emailretry/"},
                                 {"Error", "./emailerror/"}};

// A missing flag, text without a leading number, zero and negative numbers all give fallback, so
// "-sockets 0" means 1 connection.
int32_t NumberAfter(const CSZList* arguments, const char* name, int32_t fallback)
{
    const char* text = ValueAfterOption(arguments, name);
    const int32_t value = text ? static_cast<int32_t>(std::atol(text)) : 0;
    return value > 0 ? value : fallback;
}

// The message that GetFirst returns is dropped at once; only whether there is one counts.
bool QueueEmpty(CEmailStore& queue)
{
    queue.Files().Invalidate();
    return !queue.GetFirst();
}

// Passes of the relay until its queue is drained and every session is idle.
void Drain(CSMTPRelay& relay, CEmailStore& queue, CSocketSet& set, int32_t delayMs)
{
    // There is no limit on the number of passes, and at least one is made even when the queue is
    // empty at the start.
    for (;;) {
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        relay.PrepareSelect(&set);
        set.Wait(10);
        relay.Poll(&set);
        // Both tests are needed: idle sessions may still have queued messages to take, and an
        // empty queue may leave a session busy with its last message. The store is looked through
        // only once no session is active.
        if (relay.activeCount == 0 && QueueEmpty(queue))
            return;
    }
}

// Queues every message of folder's tree for recipient; the number queued.
int32_t QueueFolder(const std::filesystem::path& folder, const std::string& recipient, CEmailStore& queue)
{
    int32_t queued = 0;
    std::error_code error;
    std::vector<std::filesystem::path> folders = {folder};
    // The tree is listed before any store is opened, as each store covers a single folder. An
    // error ends the listing, but the folders found so far, starting with folder itself, are still
    // used.
    for (std::filesystem::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
         walk.increment(error))
        if (walk->is_directory(error))
            folders.push_back(walk->path());
    for (const std::filesystem::path& each : folders) {
        CEmailStore source;
        if (source.Open("Load", (each.string() + "/").c_str(), false, -1) != kStorageOk)
            continue;
        for (std::unique_ptr<CStoreEmail> email = source.GetFirst(); email; email = source.GetNext()) {
            // Removing index 0 moves the rest down, so the loop empties the list. The recipients
            // stored with the message must go, or the load would be sent to them as well.
            while (email->envelope.GetRecipientCount() > 0)
                email->envelope.RemoveRecipient(0);
            email->ClearRecipients();
            email->envelope.AddRecipient(recipient.c_str());
            if (CEmailAddress* sender = email->envelope.GetSender(); sender && sender->GetAddress()) {
                std::string text = sender->GetAddress();
                // An unquoted mail address may not hold two dots in a row. The search resumes at
                // the same position, so longer runs shrink too: "a...b" becomes "a..b", then
                // "a.b".
                for (size_t at = text.find(".."); at != std::string::npos; at = text.find("..", at))
                    text.replace(at, 2, ".");
                email->SetSender(text.c_str());
            }
            email->SetContentWrite(1);
            // A message the queue does not accept is passed over and left out of the count.
            if (queue.Add(email.get()) == kStorageOk)
                ++queued;
        }
    }
    return queued;
}

}  // namespace

int RunSMTPLoadTester(CMailServerApp& app, const CSZList* arguments)
{
    const char* server = ValueAfterOption(arguments, "-server");
    // Checked before anything is created, so a call without a server leaves no folders behind.
    if (!server || !*server)
        return 1;
    const int32_t port = NumberAfter(arguments, "-port", 25);
    const char* dirText = ValueAfterOption(arguments, "-dir");
    const std::string dir = dirText && *dirText ? dirText : ".";
    const char* domainText = ValueAfterOption(arguments, "-domain");
    const std::string domain = domainText && *domainText ? domainText : kDefaultTestDomain;
    const int32_t delayMs = NumberAfter(arguments, "-delay", 0);
    const int32_t sockets = NumberAfter(arguments, "-sockets", 1);

    // Declared before the relay, which holds plain pointers to them, so they are destroyed after
    // it.
    std::unique_ptr<CEmailStore> stores[4];
    for (int i = 0; i < 4; ++i) {
        stores[i] = std::make_unique<CEmailStore>();
        std::filesystem::create_directories(kStores[i].folder);
        stores[i]->Open(kStores[i].name, kStores[i].folder, false, -1);
    }
    CEmailStore& queue = *stores[1];
    queue.Rescan();

    // A missing file leaves the descriptor's defaults.
    if (!app.ReadConfiguration(app.GetServiceName()) || !app.GetConfig()) {
        std::fprintf(stderr, "-smtpsenddirs: the configuration %s.cfg cannot be read\n", app.GetServiceName());
        return 1;
    }
    // The relay sends everything, local or not, to the server under test.
    app.GetConfig()->SetString(app.GetDescriptorRoot(), ConfigKey("smtpsender:sendalltohost"), server);
    // Server and port must be set before Configure, which takes its settings from this same
    // configuration.
    app.GetConfig()->SetInt(app.GetDescriptorRoot(), ConfigKey("smtpsender:sendalltoport"), port);
    CSMTPRelay relay(app.GetEmailProcessor());
    relay.OpenLog();
    relay.SetStores(&queue, stores[0].get(), stores[2].get(), stores[3].get(), nullptr);
    relay.Configure(app.GetConfig(), app.GetDescriptorRoot(), 0);
    // Comes after Configure so that -sockets has the last word over the configured number of
    // connections.
    relay.SetConnectionCount(sockets);
    relay.AdjustConnections();
    relay.Start();

    CSocketSet set;
    // Sends what an earlier run left in the queue; these messages are not part of total.
    Drain(relay, queue, set, delayMs);
    std::set<std::string> skipped;
    // The path ends in a slash, so its own filename would be empty; parent_path turns
    // "./emailout/" into "./emailout", whose filename is "emailout".
    for (const LoadStore& store : kStores)
        skipped.insert(std::filesystem::path(store.folder).parent_path().filename().string());
    int32_t total = 0;
    std::error_code error;
    // Only direct subfolders become recipients. The store folders are recognised by name alone, so
    // a subfolder called "emailout" is left out wherever -dir points. A folder that cannot be
    // listed gives no rounds and a total of 0.
    for (std::filesystem::directory_iterator walk(dir, error), end; !error && walk != end; walk.increment(error)) {
        if (!walk->is_directory(error) || skipped.count(walk->path().filename().string()))
            continue;
        const std::string recipient = walk->path().filename().string() + "@" + domain;
        total += QueueFolder(walk->path(), recipient, queue);
        Drain(relay, queue, set, delayMs);
    }
    relay.Stop();
    // total counts messages put in the queue; a delivery that fails later does not lower it.
    std::printf("-smtpsenddirs: %ld messages queued for %s:%ld\n", static_cast<long>(total), server,
                static_cast<long>(port));
    return 0;
}
