// The Attachments process's tests: a process configured in a folder of its
// own (its store, temporary and index folders there, the archive store
// remote on a port where nothing listens unless a test starts one), the
// messages it is given, and what python3's email package reads of them.
#pragma once

#include "core/config/config.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "core/xml/xml_document.h"
#include "foundation/codecs/base64.h"
#include "mailcore/attachments/attachments.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "message/email.h"
#include "message/local_domains.h"
#include "net/http_request.h"
#include "storage/bin_store.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class TestAttachments : public CAttachments {
public:
    TestAttachments() { OpenLog(); }
    CLog* CreateLog() override { return new LinesLog("Attachments", kLogDebug); }
    LinesLog& Lines() { return *static_cast<LinesLog*>(GetLog()); }
};

class AttachDomains : public CEmailProcessOwner {
public:
    AttachDomains() { domains.Parse("example.com"); }
    CLocalDomains* GetLocalDomains() override { return &domains; }
    const char* GetPrimaryDomain() override { return domains.GetCurrent(); }
    CSZList* GetAdminAddresses() override { return nullptr; }
    CLocalDomains domains;
};

// One attachment of a test message.
struct AttachPart {
    std::string name;
    std::string bytes;
    std::string type = "application/octet-stream";
};

inline std::string AttachBase64(const std::string& bytes)
{
    CStr text;
    Base64Encode(bytes, text, 1);
    return std::string(text.View());
}

// A multipart/mixed message: a multipart/alternative body (plain and HTML)
// and the attachments, base64.
inline std::string AttachMessageText(const std::vector<AttachPart>& parts, const std::string& subject = "Quarterly",
                                     const std::string& from = "Ann <ann@remote.org>")
{
    std::string raw = "From: " + from + "\r\nTo: bob@example.com\r\nSubject: " + subject +
                      "\r\nDate: Tue, 15 Dec 2026 01:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
                      "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
                      "--inner\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nHello Bob.\r\n"
                      "--inner\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
                      "<html><body><p>Hello Bob.</p></body></html>\r\n--inner--\r\n";
    for (const AttachPart& part : parts)
        raw += "--outer\r\nContent-Type: " + part.type + "; name=\"" + part.name +
               "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
               part.name + "\"\r\n\r\n" + AttachBase64(part.bytes) + "\r\n";
    return raw + "--outer--\r\n";
}

// Bytes that do not repeat, so contents differ by seed.
inline std::string AttachBytes(size_t size, int seed = 1)
{
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u + static_cast<uint32_t>(seed);
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

// A process configured in a working folder, the messages it is given and
// its counters; shared by the fixtures.
class AttachHarness {
public:
    static constexpr const char* kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

    // A new process working in workFolder, configured with these [Attach]
    // lines (with a web server URL, detaching allowed) and [Archiver] lines
    // (none: a remote store on a port where nothing listens).
    void ConfigureIn(const std::string& workFolder, const std::string& attachLines, const char* webURL = nullptr,
                     std::string archiverLines = "")
    {
        if (!descriptor.root) {
            ASSERT_TRUE(LoadShippedDescriptor(descriptor));
        }
        process = std::make_unique<TestAttachments>();
        process->workingFolder.Set(static_cast<int32_t>(workFolder.size()), workFolder.data());
        process->owner = &owner;
        process->SetStatistics(&statistics);
        process->RegisterCounters();
        if (webURL)
            process->SetWebInterface(webURL);
        if (archiverLines.empty()) {
            const std::string closed = std::to_string(FreeLoopbackPort());
            archiverLines = "Location=remote\nArchiveStoreHost=127.0.0.1\nArchiveStorePort=" + closed +
                            "\nArchiveStoreIndexPort=" + closed + "\nArchiveStoreQueryPort=" + closed + "\n";
        }
        std::string text = "[Archiver]\n" + archiverLines + "[BinStore]\nIdSecret=" + kSecret + "\n[Attach]\n" +
                           attachLines;
        config.LoadText(text.c_str());
        ASSERT_EQ(process->Configure(&config, descriptor.root, 0), 1);
        ASSERT_NE(process->Store(), nullptr);
    }

    std::unique_ptr<CEmail> Message(const std::string& raw, const char* sender = "ann@remote.org",
                                    std::vector<std::string> recipients = {"bob@example.com"},
                                    const char* name = "m1")
    {
        auto email = std::make_unique<CEmail>();
        AttachRaw(*email, raw);
        email->SetSender(sender);
        for (const std::string& recipient : recipients)
            email->envelope.AddRecipient(recipient.c_str());
        email->SetUID(name);
        return email;
    }

    // Processes a message; the message as it is then serialised.
    std::string Process(CEmail& email)
    {
        process->ProcessInPlace(nullptr, email);
        return Serialised(email);
    }

    int32_t Counter(const char* name)
    {
        CStatistic* stat = nullptr;
        statistics.GetStat(kStatAudit, name, &stat);
        return stat ? stat->GetRaw() : -1;
    }

    CXMLDocument descriptor;
    CConfig config;
    CStatistics statistics;
    AttachDomains owner;
    std::unique_ptr<TestAttachments> process;
};

class AttachProcessTest : public ::testing::Test, public AttachHarness {
protected:
    void Configure(const std::string& attachLines, const char* webURL = nullptr)
    {
        ConfigureIn(folder.Path(), attachLines, webURL);
    }

    TempFolder folder;
};

// A request bound to a request text as a connection binds it.
struct AttachRequest {
    CStr text;
    CHTTPRequest request;

    explicit AttachRequest(const std::string& target)
    {
        std::string raw = "GET " + target + " HTTP/1.0\r\n\r\n";
        text.Set(static_cast<int32_t>(raw.size()), raw.data());
        request.Set(0, "127.0.0.1", text.length, &text, nullptr);
    }
};

// What /usr/bin/python3's email package reads of a message: one line per
// part, "<content type>|<filename or ->|<X-TWK-Attach or ->", and a line
// "TEXT:", "HTML:" or "BODY:" with each text body or
// link part, white space runs as one blank.
inline std::string PythonParts(const std::string& message, const std::string& folder)
{
    std::string path = folder + "python-message.eml";
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return "";
    fwrite(message.data(), 1, message.size(), file);
    fclose(file);
    const char* script =
        "import sys, email\n"
        "from email import policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
        "for p in m.walk():\n"
        "    print('%s|%s|%s' % (p.get_content_type(), p.get_filename() or '-', p.get('X-TWK-Attach') or '-'))\n"
        "    if p.get_content_maintype() == 'text' and not p.get_filename():\n"
        "        kind = 'HTML' if p.get_content_subtype() == 'html' else 'TEXT'\n"
        "        print(kind + ':' + ' '.join(p.get_content().split()))\n"
        "    elif p.get_filename() and p.get_filename().endswith(('.url', '.txt', '.html')):\n"
        "        print('BODY:' + ' '.join(p.get_payload(decode=True).decode().split()))\n";
    ToolResult result = RunTool({"/usr/bin/python3", "-c", script, path}, 20000);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}
