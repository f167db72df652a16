// A POP3 Reader manager for tests: the shipped descriptor, a log that keeps
// its lines, the configuration given as the lines of the section, the
// stores of the pipeline (Recv, In, Process) in a temporary folder, a
// processor that keeps the notices submitted to it, and a run of both
// clients as the main loop makes it, bounded in time.
#pragma once

#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "message/email.h"
#include "net/socket_set.h"
#include "retrieval/pop3_reader_manager.h"
#include "storage/email_store.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/temp_folder.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// One message as the pipeline left it.
struct StoredMessage {
    std::string subject;
    std::string sender;
    std::vector<std::string> recipients;
    std::string text;  // the serialised message
};

inline StoredMessage DescribeMessage(CEmail& email)
{
    StoredMessage out;
    const char* subject = email.subjectField.GetText(nullptr);
    out.subject = subject ? subject : "";
    const CEmailAddress* sender = email.envelope.GetSender();
    out.sender = sender && sender->GetAddress() ? sender->GetAddress() : "";
    for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i)
        out.recipients.emplace_back(email.envelope.GetRecipient(i));
    email.ResetRead();
    while (std::unique_ptr<CStr> chunk = email.ReadChunk())
        out.text.append(chunk->data ? chunk->data : "", static_cast<size_t>(chunk->length));
    email.ResetRead();
    return out;
}

// Keeps every notice submitted, described, and deletes its file.
class NoticeKeeper : public CEmailProcessOwner {
public:
    CSZList admins;
    std::vector<StoredMessage> notices;
    std::vector<std::string> noticeMeta;  // each notice's "systype"
    std::function<void()> onSubmit;        // called as each notice arrives

    CLocalDomains* GetLocalDomains() override { return nullptr; }
    const char* GetPrimaryDomain() override { return "example.test"; }
    CSZList* GetAdminAddresses() override { return &admins; }
    int Submit(CEmailStore* store, CEmail& email, bool) override
    {
        if (onSubmit)
            onSubmit();
        notices.push_back(DescribeMessage(email));
        const char* kind = email.metaValues.Get("systype");
        noticeMeta.emplace_back(kind ? kind : "");
        if (store)
            store->Delete(&email);
        return 1;
    }
};

struct ReaderPipeline {
    TempFolder folder;
    CXMLDocument descriptor;
    LinesLog log{"pop3reader", kLogDebug};
    CEmailStore recv;
    CEmailStore in;
    CEmailStore process;
    NoticeKeeper processor;
    CPOP3ReaderManager manager{folder.Path() + "pop3/"};

    ReaderPipeline()
    {
        EXPECT_TRUE(LoadShippedDescriptor(descriptor));
        log.SetTypeMask(0xFFFFFFFF);
        for (const char* name : {"recv", "in", "process"})
            std::filesystem::create_directories(folder.Path(name));
        EXPECT_EQ(recv.Open("Recv", folder.Path("recv").c_str(), false, -1), 0);
        EXPECT_EQ(in.Open("In", folder.Path("in").c_str(), false, -1), 0);
        EXPECT_EQ(process.Open("Process", folder.Path("process").c_str(), false, -1), 0);
        manager.SetLog(&log);
        manager.SetStores(&processor, &recv, &in, &process);
    }
    void Configure(const std::string& lines)
    {
        CConfig config;
        config.LoadText(("[POP3Reader]\n" + lines).c_str());
        manager.Configure(config, descriptor.root);
    }
    // Passes of both clients until done() or limitMs; whether done came.
    bool Run(const std::function<bool()>& done, int limitMs = 30000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < until) {
            for (CEmailProtocolClient* client : {static_cast<CEmailProtocolClient*>(&manager.POP3()),
                                                 static_cast<CEmailProtocolClient*>(&manager.IMAP())}) {
                CSocketSet set;
                client->PrepareSelect(&set);
                set.Wait(5);
                client->Poll(&set);
            }
            if (done())
                return true;
        }
        return false;
    }
    // Runs until every account finished a check that began after now.
    bool RunChecks(int limitMs = 30000)
    {
        return Run(
            [this] {
                for (const auto& account : manager.Accounts())
                    if (account->busy || account->lastCheck == 0)
                        return false;
                return true;
            },
            limitMs);
    }
    // The messages of the In store, by subject.
    std::vector<StoredMessage> Delivered()
    {
        std::vector<StoredMessage> messages;
        for (std::unique_ptr<CEmail> email = in.GetFirst(); email; email = in.GetNext())
            messages.push_back(DescribeMessage(*email));
        return messages;
    }
};

// A configured account record n (lines with "#" for the record number)
// logging in as login at 127.0.0.1:port.
inline std::string AccountRecord(int n, const std::string& email, const std::string& login, int port,
                                 const std::string& extra = "")
{
    const std::string i = std::to_string(n);
    std::string lines = "POP3AccountEnable#=1\nPOP3AccountEmail#=" + email +
                        "\nPOP3AccountServer#=127.0.0.1\nPOP3AccountName#=" + login +
                        "\nPOP3AccountPassword#=pw-" + login + "\nPOP3AccountPort#=" + std::to_string(port) +
                        "\nPOP3AccountSchedule#=60\n" + extra;
    std::string filled;
    for (char c : lines)
        filled += c == '#' ? i : std::string(1, c);
    return filled;
}
