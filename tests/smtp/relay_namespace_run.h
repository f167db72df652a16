// The real quarn's relay run in a network namespace of the test's own
// (tests/support/net/dns_namespace_run.h): its folder with the program, the
// descriptor and the settings, messages from ann@local.test in its Queue
// store, and a run with dnsmasq answering the test's records.
#pragma once

#include "message/store_email.h"
#include "storage/email_store.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/dns_namespace_run.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Puts the program, its descriptor and the settings text into folder.
inline void PrepareRelayFolder(TempFolder& folder, const std::string& settings)
{
    std::filesystem::create_symlink(QuarnProgram(), folder.Path("quarn"));
    std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
    folder.Write("quarn.cfg", settings);
}

// Queues one message per pair of id (its Message-ID's local part, subject
// and UID) and recipient, from ann@local.test: "" when all are queued, else
// the id that failed.
inline std::string QueueRelayMessages(TempFolder& folder,
                                      const std::vector<std::pair<std::string, std::string>>& messages)
{
    CEmailStore queue;
    if (queue.Open("Queue Store", folder.Path("emailqueue/").c_str(), false, 0) != 0)
        return "the Queue store";
    for (const auto& [id, recipient] : messages) {
        CStoreEmail email;
        AttachRaw(email, "Message-ID: <" + id + "@local.test>\r\nFrom: <ann@local.test>\r\nSubject: " + id +
                             "\r\n\r\nbody\r\n");
        email.SetUID(id.c_str());
        email.SetContentWrite(1);
        email.SetSender("ann@local.test");
        email.envelope.AddRecipient(recipient.c_str());
        if (queue.Add(&email) != 0)
            return id;
    }
    return "";
}

// Runs commands in folder's namespace with dnsmasq answering records beside
// its own zone, for at most 180 s: "" with run filled, else why it cannot
// run here.
inline std::string RunRelayScenario(TempFolder& folder, const std::vector<std::string>& records, const char* commands,
                                    ProgramRun& run)
{
    return RunInDnsNamespace(
        folder,
        [&records](const std::string& pidFile) {
            std::vector<std::string> argv = DnsmasqZoneArguments("127.0.0.1", 53, true, pidFile);
            argv.insert(argv.end(), records.begin(), records.end());
            return argv;
        },
        commands, run, 180000);
}
