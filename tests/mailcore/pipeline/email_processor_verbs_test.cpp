// The e-mail processor's administration verbs and the migration of the
// older outbound-recipient file, over a real user database in a working
// folder of their own.
#include "mailcore/pipeline/email_processor.h"

#include "core/service/admin_result.h"
#include "core/config/config.h"
#include "core/crypto/encrypted_file.h"
#include "core/xml/xml_document.h"
#include "core/crypto/xor_cipher.h"
#include "foundation/files/mem_stream.h"
#include "message/email.h"
#include "host/admin_reply.h"
#include "net/http_request.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "tests/support/host/admin_verb.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <string>

namespace {

// Drives the processor the way the administration host does: a test builds the raw text of an HTTP
// request, hands it to RunSourceVerb and checks the result code and the reply text. The fixture
// enters a temporary folder before anything touches the relative "data" paths, opens the user
// database there and loads a configuration whose one local domain is local.org. Tests that need
// migration or the local domain call Configure themselves, while the others run verbs on an
// unconfigured processor. State carries over between the Run calls of one test, since they share
// the processor and the folder.
class ProcessorVerbsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs on a
        // half-built fixture.
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
        inFolder.emplace(folder.Path());
        std::filesystem::create_directories("data/users");
        ASSERT_EQ(database.Open("data/users", "email"), 0);
        ASSERT_EQ(config.LoadText("[SMTPServer]\nDomains=local.org\n"), 0);
    }
    void TearDown() override { inFolder.reset(); }

    // A failed assertion here returns only from this helper; the test is marked as failed, but its
    // body carries on.
    void WriteScrambled(const char* path, const std::string& text)
    {
        CEncryptedFile file(path, new CXorCipher);
        CStr value(static_cast<int32_t>(text.size()), text.data());
        ASSERT_GE(file.Write(&value, "wb"), 0);
    }

    // The verb with the query and body of an administration request.
    int32_t Run(const char* verb, const std::string& query, const std::string& body, std::string* reply = nullptr)
    {
        // The blank line ends the head, so the body starts exactly at head.size(), the length
        // handed to request.Set below.
        std::string head = "POST /" + std::string(verb) + query + " HTTP/1.1\r\nHost: x\r\n\r\n";
        // The request gets a bare pointer to this text, so the fixture owns it. The next Run
        // replaces it and frees the earlier text.
        raw = std::make_unique<CStr>(static_cast<int32_t>(head.size() + body.size()), (head + body).data());
        CHTTPRequest request;
        request.Set(0, "127.0.0.1", static_cast<int32_t>(head.size()), raw.get(), nullptr);
        CAdminReply answer;
        const int32_t result = RunSourceVerb(processor, verb, &request, &answer);
        if (reply)
            *reply = answer.text.data ? std::string(answer.text.data, answer.text.length) : "";
        return result;
    }

    TempFolder folder;
    std::optional<WorkingFolderScope> inFolder;
    CXMLDocument descriptor;
    CConfig config;
    CUserDatabase database;
    // Declared after the database it points to, so it is destroyed first.
    CEmailProcessor processor{&database};
    std::unique_ptr<CStr> raw;
};

}  // namespace

TEST_F(ProcessorVerbsTest, TheOlderRecipientFileBecomesRoutesAndIsKeptAsBackup)
{
    std::string reply;
    EXPECT_EQ(Run("GETOUTBOUNDRECIPIENTS", "", "", &reply), kAdminFileNotFound);
    // With a backup name already taken, the migration has to choose another name for its own,
    // which the count of three entries below confirms.
    WriteScrambled("data/XXR.dat.bak", "an older backup");
    // The doubled semicolon makes an empty entry, which must not turn into a route. The last
    // address has no ":1".
    WriteScrambled("data/XXR.dat", "a@x.org:1;b@y.org:1;;c@z.org");
    ASSERT_EQ(processor.Configure(&config, descriptor.root, 0), 1);
    EXPECT_FALSE(std::filesystem::exists("data/XXR.dat"));
    EXPECT_TRUE(std::filesystem::exists("data/XXR.dat.bak"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("data"), {}), 3);  // users and the two backups
    ASSERT_EQ(Run("GETOUTBOUNDRECIPIENTS", "", "", &reply), kAdminSuccess);
    EXPECT_EQ(reply, "a@x.org:1;b@y.org:1;c@z.org");
    // Configured again, nothing is migrated twice.
    ASSERT_EQ(processor.Configure(&config, descriptor.root, 0), 1);
    ASSERT_EQ(Run("GETOUTBOUNDRECIPIENTS", "", "", &reply), kAdminSuccess);
    EXPECT_EQ(reply, "a@x.org:1;b@y.org:1;c@z.org");
}

TEST_F(ProcessorVerbsTest, SetOutboundRecipientsAddsAndRemovesFromQueryAndLines)
{
    // Only entries with a sign count: "x" in the query and the unsigned last line are skipped, as
    // is the empty line. Lines may end in CRLF or LF.
    ASSERT_EQ(Run("SETOUTBOUNDRECIPIENTS", "?x&+q@x.org", "+a@x.org\r\n\n+b@y.org\nignored@z.org\n", nullptr),
              kAdminSuccess);
    std::string reply;
    ASSERT_EQ(Run("GETOUTBOUNDRECIPIENTS", "", "", &reply), kAdminSuccess);
    EXPECT_EQ(reply, "q@x.org:1;a@x.org:1;b@y.org");
    ASSERT_EQ(Run("SETOUTBOUNDRECIPIENTS", "", "-a@x.org\n-q@x.org\n", nullptr), kAdminSuccess);
    ASSERT_EQ(Run("GETOUTBOUNDRECIPIENTS", "", "", &reply), kAdminSuccess);
    EXPECT_EQ(reply, "b@y.org");
    EXPECT_EQ(Run("SOMETHINGELSE", "", ""), kAdminNotHandled);
}

TEST_F(ProcessorVerbsTest, DomainIndexIsSentUnlessUnchangedSinceTheCallersTime)
{
    std::string reply;
    EXPECT_EQ(Run("GETDOMAININDEX", "", "", &reply), kAdminFileNotFound);
    WriteScrambled("data/XXDI.dat", "local.org;other.org");
    ASSERT_EQ(Run("GETDOMAININDEX", "", "", &reply), kAdminSuccess);
    EXPECT_EQ(reply, "local.org;other.org");
    // A negative value counts back from now; the file was written a moment ago, so it is newer
    // than that point and is sent.
    ASSERT_EQ(Run("GETDOMAININDEX", "?ifmodifiedsince=-60", "", &reply), kAdminSuccess);
    // Both the access and the modification time go back 3600 seconds, so the same query now finds
    // the file unchanged.
    const utimbuf old{time(nullptr) - 3600, time(nullptr) - 3600};
    ASSERT_EQ(utime("data/XXDI.dat", &old), 0);
    EXPECT_EQ(Run("GETDOMAININDEX", "?ifmodifiedsince=-60", ""), kAdminNotModified);
    EXPECT_EQ(Run("GETDOMAININDEX", "?ifmodifiedsince=60", "", &reply), kAdminSuccess);
}

TEST_F(ProcessorVerbsTest, RecipientsOfLocalSendersBecomeOutboundUnlessMachineMade)
{
    // Configure hands over the Domains setting, by which local.org counts as local.
    ASSERT_EQ(processor.Configure(&config, descriptor.root, 0), 1);
    struct Case {
        const char* extraHeader;
        const char* from;
        const char* recipient;
        bool outbound;
    } cases[] = {
        {"", "me@local.org", "<Far@remote.org>", true},
        {"Auto-Submitted: auto-replied\r\n", "me@local.org", "auto@remote.org", false},
        {"", "someone@remote.org", "back@remote.org", false},
        {"", "me@local.org", "colleague@local.org", false},
    };
    for (const Case& c : cases) {
        CEmail email;
        const std::string raw = std::string("From: <") + c.from + ">\r\n" + c.extraHeader + "Subject: s\r\n\r\nbody\r\n";
        // AttachSource is given the pointer itself without a move, so it has to be held as the
        // base type; the cast below reaches the memory buffer.
        std::unique_ptr<CStream> stream = std::make_unique<CMemStream>();
        static_cast<CMemStream*>(stream.get())->buffer.Set(static_cast<int32_t>(raw.size()), raw.data());
        email.AttachSource(stream, -1);
        email.SetSender(c.from);
        email.envelope.AddRecipient(c.recipient);
        processor.RecordRecipients(&email);
    }
    std::string reply;
    ASSERT_EQ(Run("GETOUTBOUNDRECIPIENTS", "", "", &reply), kAdminSuccess);
    EXPECT_EQ(reply, "far@remote.org");
}
