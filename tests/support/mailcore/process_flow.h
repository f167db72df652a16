// An e-mail processor over real In, Process and Queue folders for the tests
// of single processes: messages placed into the In store as files run
// through the processes added, and the Queue store is read back, with
// python3's email package as the oracle of what was generated.
#pragma once

#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "mailcore/pipeline/email_process.h"
#include "mailcore/pipeline/email_processor.h"
#include "mailcore/pipeline/mail_stores.h"
#include "mailcore/pipeline/processing_schedule.h"
#include "message/store_email.h"
#include "storage/email_header_store.h"
#include "storage/storage_result.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/mailcore/mail_store_folders.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// What the queue holds of one message.
struct QueuedEmail {
    std::string name;
    std::vector<std::string> recipients;
    std::string sender;
    std::string raw;  // the message as it would be sent
    std::string systype;
    std::string routes;  // the "rcptroutes" meta value
};

// What python3's email package reads from a message: its header fields
// (name, value; address fields also as "<name>-address": "display|address"),
// the types of its parts in walk order, the decoded size of each part with
// a Content-ID by that id, the decoded content of each part with a file name
// by that name, the text of its first text/plain and text/html parts, and
// its defects.
struct PythonRead {
    std::multimap<std::string, std::string> headers;
    std::vector<std::string> parts;
    std::map<std::string, size_t> contentIdSizes;
    std::map<std::string, std::string> files;
    std::string plain;
    std::string html;
    int defects = 0;

    std::string Header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? "<none>" : found->second;
    }
};

class LoggingProcessor : public CEmailProcessor {
public:
    using CEmailProcessor::CEmailProcessor;
    CLog* CreateLog() override { return new LinesLog("processor", kLogDebug); }
};

class ProcessFlow {
public:
    static std::filesystem::path Base()
    {
        std::error_code error;
        return std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                               : std::filesystem::temp_directory_path();
    }

    // settings: configuration lines after the local domains (local.org and
    // other.local), the administrator a@local.org and the store folders.
    ::testing::AssertionResult SetUp(const std::string& settings)
    {
        if (!descriptorLoaded) {
            ::testing::AssertionResult loaded = LoadShippedDescriptor(descriptor);
            if (!loaded)
                return loaded;
            descriptorLoaded = true;
        }
        headers = std::make_unique<CEmailHeaderStore>(folder.Path("emailstore.db").c_str());
        stores = std::make_unique<CMailStores>(*headers);
        std::string text = "[SMTPServer]\nDomains=local.org, other.local\n[Administrator]\n"
                           "EmailAddressList=a@local.org\n" +
                           MailStoreFolderSettings(folder) + settings;
        if (config.LoadText(text.c_str()) != 0)
            return ::testing::AssertionFailure() << "settings do not load";
        storeLog = std::make_unique<LinesLog>("stores", kLogDebug);
        stores->SetUpAll(config, descriptor.root, storeLog.get());
        processor = std::make_unique<LoggingProcessor>();
        processor->OpenLog();
        processor->SetStores(&Store(CMailStores::kIn), &Store(CMailStores::kProcess), &Store(CMailStores::kQueue));
        processor->SetSubmitDestination(&Store(CMailStores::kQueue));
        if (processor->Configure(&config, descriptor.root, 0) != 1)
            return ::testing::AssertionFailure() << "the processor does not configure";
        return ::testing::AssertionSuccess();
    }

    // Reloads the settings (the processes are configured again by the caller).
    ::testing::AssertionResult Reload(const std::string& settings)
    {
        std::string text = "[SMTPServer]\nDomains=local.org, other.local\n[Administrator]\n"
                           "EmailAddressList=a@local.org\n" + settings;
        return config.LoadText(text.c_str()) == 0 ? ::testing::AssertionSuccess()
                                                  : ::testing::AssertionFailure() << "settings do not load";
    }

    CEmailStore& Store(CMailStores::Role role) { return stores->Get(role); }

    // The files in a store's folder (those left in the work store, say).
    size_t FileCount(CMailStores::Role role)
    {
        size_t count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(Store(role).Files().Folder(), error))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }

    // Takes the process over and configures it; the pointer stays usable.
    template <class Process>
    Process* Add(std::unique_ptr<Process> process)
    {
        Process* kept = process.get();
        process->OpenLog();
        std::unique_ptr<CEmailProcess> given = std::move(process);
        processor->AddProcess(given);
        kept->Configure(&config, descriptor.root, 0);
        return kept;
    }

    // A message placed into the In store: headers and body as raw text
    // (CR LF line ends), with its envelope.
    void PutIn(const std::string& id, const std::string& raw, const std::string& sender,
               const std::vector<std::string>& recipients, const std::string& systype = "")
    {
        CStoreEmail email;
        AttachRaw(email, raw);
        email.SetUID(id.c_str());
        email.SetContentWrite(1);
        email.SetSender(sender.c_str());
        for (const std::string& recipient : recipients)
            email.envelope.AddRecipient(recipient.c_str());
        if (!systype.empty())
            email.SetMeta("systype", systype.c_str());
        ASSERT_EQ(Store(CMailStores::kIn).Add(&email), kStorageOk);
    }

    // Steps the processor until the In store is empty and it is idle again;
    // betweenPasses, when given, runs after each pass, as the main loop's
    // network pass serves the connections of processes there.
    void Run(int64_t maxPasses = 20000, const std::function<void()>& betweenPasses = {})
    {
        processor->BuildStates();
        CProcessingSchedule schedule;
        for (int64_t p = 0; p < maxPasses; ++p) {
            schedule.StepProcessor(processor.get());
            schedule.EndPass();
            if (betweenPasses)
                betweenPasses();
            if (p % 20 == 19 && processor->CFixedStateMachine::current == CEmailProcessor::kLoadEmail &&
                !processor->GetCurrentEmail()) {
                Store(CMailStores::kIn).Files().Invalidate();
                if (!Store(CMailStores::kIn).GetFirst()) {
                    // The release flushes end on the sync pool's threads.
                    processor->FinishRelease();
                    return;
                }
                // Without a kernel watch on the In folder (the inotify limits
                // are shared by every program of the user) the processor lists
                // it only once a second: tell it what waits there, as the
                // watch would, so that no pass count races the clock.
                processor->SourceWatch().Remind();
            }
        }
        ADD_FAILURE() << "the processor did not become idle";
    }

    // The messages of the Queue store by name.
    std::map<std::string, QueuedEmail> Queue()
    {
        std::map<std::string, QueuedEmail> queued;
        CEmailStore& store = Store(CMailStores::kQueue);
        store.Files().Invalidate();
        for (auto email = store.GetFirst(); email; email = store.GetNext()) {
            QueuedEmail& entry = queued[email->GetName()];
            entry.name = email->GetName();
            for (int32_t i = 0; i < email->envelope.GetRecipientCount(); ++i)
                entry.recipients.emplace_back(email->envelope.GetRecipient(i));
            if (email->envelope.GetSender())
                entry.sender = email->envelope.GetSender()->GetAddress() ? email->envelope.GetSender()->GetAddress() : "";
            const char* systype = email->metaValues.Get("systype");
            entry.systype = systype ? systype : "";
            const char* routes = email->metaValues.Get("rcptroutes");
            entry.routes = routes ? routes : "";
            entry.raw = Serialised(*email);
        }
        return queued;
    }

    // The one queued message whose raw text holds needle (a failure when
    // there is not exactly one).
    QueuedEmail QueuedWith(const std::string& needle)
    {
        QueuedEmail found;
        int count = 0;
        for (auto& [name, email] : Queue())
            if (email.raw.find(needle) != std::string::npos) {
                found = email;
                ++count;
            }
        EXPECT_EQ(count, 1) << needle;
        return found;
    }

    // Reads each raw message with /usr/bin/python3's email package.
    std::vector<PythonRead> ReadWithPython(const std::vector<std::string>& raws)
    {
        static const char kScript[] = R"(
import email, email.policy, email.utils, sys
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        m = email.message_from_binary_file(f, policy=email.policy.compat32)
    print('file\t' + path)
    print('defects\t%d' % sum(len(p.defects) for p in m.walk()))
    for k, v in m.items():
        print('%s\t%s' % (k, ' '.join(str(v).split())))
    for k in ('From', 'To', 'Cc', 'Reply-To'):
        for name, addr in email.utils.getaddresses(m.get_all(k, [])):
            print('%s-address\t%s|%s' % (k, name, addr))
    plain = html = None
    for p in m.walk():
        print('part\t' + p.get_content_type())
        if p.get('Content-ID') is not None and not p.is_multipart():
            print('cid\t%s %d' % (p.get('Content-ID'), len(p.get_payload(decode=True) or b'')))
        if p.get_filename() and not p.is_multipart():
            data = (p.get_payload(decode=True) or b'').decode('latin-1')
            print('named\t%s\t%s' % (p.get_filename(), data.replace('\r', '\\r').replace('\n', '\\n')))
        if p.get_content_type() == 'text/plain' and plain is None:
            plain = p.get_payload(decode=True).decode('latin-1')
        if p.get_content_type() == 'text/html' and html is None:
            html = p.get_payload(decode=True).decode('latin-1')
    print('plain\t' + (plain or '').replace('\r', '\\r').replace('\n', '\\n'))
    print('html\t' + (html or '').replace('\r', '\\r').replace('\n', '\\n'))
)";
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", kScript};
        for (size_t i = 0; i < raws.size(); ++i) {
            std::string path = folder.Path("python" + std::to_string(i) + ".eml");
            FILE* file = std::fopen(path.c_str(), "wb");
            std::fwrite(raws[i].data(), 1, raws[i].size(), file);
            std::fclose(file);
            argv.push_back(path);
        }
        std::vector<PythonRead> read(raws.size());
        ToolResult run = RunTool(argv, 20000);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::istringstream lines(run.output);
        std::string line;
        int current = -1;
        while (std::getline(lines, line)) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos)
                continue;
            const std::string key = line.substr(0, tab), value = line.substr(tab + 1);
            if (key == "file")
                ++current;
            else if (current < 0)
                continue;
            else if (key == "defects")
                read[current].defects = std::stoi(value);
            else if (key == "part")
                read[current].parts.push_back(value);
            else if (key == "named")
                read[current].files[value.substr(0, value.find('\t'))] = Unescaped(value.substr(value.find('\t') + 1));
            else if (key == "cid")
                read[current].contentIdSizes[value.substr(0, value.rfind(' '))] =
                    std::stoul(value.substr(value.rfind(' ') + 1));
            else if (key == "plain")
                read[current].plain = Unescaped(value);
            else if (key == "html")
                read[current].html = Unescaped(value);
            else
                read[current].headers.emplace(key, value);
        }
        return read;
    }

    LinesLog& ProcessLog(CEmailProcess& process) { return *static_cast<LinesLog*>(process.GetLog()); }

    TempFolder folder{Base()};
    CXMLDocument descriptor;
    bool descriptorLoaded = false;
    CConfig config;
    std::unique_ptr<CEmailHeaderStore> headers;
    std::unique_ptr<CMailStores> stores;
    std::unique_ptr<LinesLog> storeLog;
    std::unique_ptr<LoggingProcessor> processor;

private:
    static std::string Unescaped(const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
                out.push_back(text[i + 1] == 'r' ? '\r' : '\n');
                ++i;
            } else {
                out.push_back(text[i]);
            }
        }
        return out;
    }
};
