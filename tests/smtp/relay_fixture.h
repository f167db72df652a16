// The SMTP relay in the test process over real store folders, delivering
// to real servers on loopback: Postfix's smtp-sink (its -d dumps show what
// arrived) and python3 servers scripted per test. A test queues messages,
// runs the relay's passes until the queue is drained and every session is
// idle, and reads where the messages went.
#pragma once

#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "mailcore/pipeline/mail_stores.h"
#include "message/store_email.h"
#include "smtp/relay/smtp_client_connection.h"
#include "smtp/relay/smtp_relay.h"
#include "storage/email_header_store.h"
#include "storage/storage_result.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/mailcore/mail_store_folders.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/net/smtp_sink.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The relay with its component log kept in memory.
class TestRelay : public CSMTPRelay {
public:
    using CSMTPRelay::CSMTPRelay;
    CLog* CreateLog() override { return new LinesLog("SMTP Relay", kLogDebug); }
    LinesLog& Lines() { return *static_cast<LinesLog*>(GetLog()); }
    // The component log, one line each.
    std::string Text()
    {
        std::string out;
        for (const std::string& line : Lines().lines)
            out += line + "\n";
        return out;
    }
    // Whether a line of the component log holds text.
    bool Logged(const std::string& text)
    {
        for (const std::string& line : Lines().lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

class RelayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        inFolder.emplace(folder.Path());
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
        headers = std::make_unique<CEmailHeaderStore>(folder.Path("emailstore.db").c_str());
        stores = std::make_unique<CMailStores>(*headers);
        relay = std::make_unique<TestRelay>(nullptr);
        relay->OpenLog();
    }

    void TearDown() override
    {
        relay.reset();
        stores.reset();
        headers.reset();
        inFolder.reset();
    }

    // Sets the stores up and configures the relay with these [SMTPSender]
    // lines (other sections may follow); the local domain is local.test.
    void Configure(const std::string& lines)
    {
        const std::string text = MailStoreFolderSettings(folder) +
                                 "[Default]\nLogLevel=Debug\n[SMTPServer]\nDomains=local.test\n"
                                 "DomainPrimary=local.test\n[SMTPSender]\nHeloLine=HELO relay.local.test\n" +
                                 lines;
        ASSERT_EQ(config.LoadText(text.c_str()), 0);
        if (!storesSetUp) {
            storeLog = std::make_unique<LinesLog>("stores", kLogDebug);
            stores->SetUpAll(config, descriptor.root, storeLog.get());
            relay->MailStoreUser()->ConnectStores(*stores, nullptr);
            storesSetUp = true;
        }
        ASSERT_EQ(relay->Configure(&config, descriptor.root, 0), 1);
    }

    CEmailStore& Store(CMailStores::Role role) { return stores->Get(role); }

    // A message queued for delivery: raw text with CR LF line ends.
    void Queue(const std::string& id, const std::string& raw, const std::string& sender,
               const std::vector<std::string>& recipients,
               std::initializer_list<std::pair<const char*, const char*>> meta = {})
    {
        CStoreEmail email;
        for (const auto& [name, value] : meta)
            email.SetMeta(name, value);
        AttachRaw(email, raw);
        email.SetUID(id.c_str());
        email.SetContentWrite(1);
        email.SetSender(sender.c_str());
        email.clientIP.Set(9, "192.0.2.7");
        email.SetHelo("client.example", 0);
        for (const std::string& recipient : recipients)
            email.envelope.AddRecipient(recipient.c_str());
        ASSERT_EQ(Store(CMailStores::kQueue).Add(&email), kStorageOk);
    }

    // Runs the relay's passes until the Queue and Out stores are empty and
    // no session is active; false when that took longer than limitMs.
    bool Drain(int limitMs = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            relay->Poll(nullptr);
            if (Count(CMailStores::kQueue) == 0 && Count(CMailStores::kOut) == 0 && !AnyActive())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Stands the clock of the relay's sessions at now until the relay is
    // configured again (MoveSessionClock moves it on): no session times out
    // meanwhile, so a destination that ends has ended by what its server
    // did, however slow the machine.
    void StandSessionClock()
    {
        standingSeconds = time(nullptr);
        for (int32_t i = 0; i < relay->connections.count; ++i)
            relay->connections.GetAt(i)->machine->clockSource = [] { return standingSeconds.load(); };
    }

    void MoveSessionClock(time_t seconds) { standingSeconds += seconds; }

    // Runs the relay's passes, at least one, until a session is in state
    // (an id of CSMTPClientConnection's states); false when none was within
    // limitMs.
    bool PollUntilIn(int32_t state, int limitMs = 60000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            relay->Poll(nullptr);
            for (int32_t i = 0; i < relay->connections.count; ++i) {
                const CMultiplexerConnection* connection = relay->connections.GetAt(i);
                if (connection->IsActive() && connection->machine->current == state)
                    return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool AnyActive()
    {
        for (int32_t i = 0; i < relay->connections.count; ++i)
            if (relay->connections.GetAt(i)->IsActive())
                return true;
        return false;
    }

    int32_t Count(CMailStores::Role role)
    {
        int32_t count = 0;
        CEmailStore& store = Store(role);
        store.Files().Invalidate();
        for (auto email = store.GetFirst(); email; email = store.GetNext())
            ++count;
        return count;
    }

    // The one message of a store (null when it holds none).
    std::unique_ptr<CStoreEmail> Only(CMailStores::Role role)
    {
        CEmailStore& store = Store(role);
        store.Files().Invalidate();
        std::unique_ptr<CEmail> email = store.GetFirst();
        return std::unique_ptr<CStoreEmail>(dynamic_cast<CStoreEmail*>(email.release()));
    }

    TempFolder folder{TempFolder::MemoryBase()};
    std::optional<WorkingFolderScope> inFolder;
    CXMLDocument descriptor;
    CConfig config;
    std::unique_ptr<CEmailHeaderStore> headers;
    std::unique_ptr<CMailStores> stores;
    std::unique_ptr<LinesLog> storeLog;
    std::unique_ptr<TestRelay> relay;
    bool storesSetUp = false;
    // The time of StandSessionClock.
    static inline std::atomic<time_t> standingSeconds{0};
};

// A file's bytes; empty when it cannot be read.
inline std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A short message with CR LF line ends.
inline std::string OutgoingMessage(const std::string& subject, const std::string& body)
{
    return "From: Sender <sender@local.test>\r\nTo: rcpt@remote.test\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@local.test>\r\n\r\n" + body;
}
