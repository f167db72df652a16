/*
 * Checks the texts a CHTTPJob writes about itself, an XML record and a debug line, and the list of
 * operations it carries. Record and DebugLine hand the job an empty CStr and give back what it
 * wrote as a std::string to compare whole. AddJob gives every test the same fixed fields, so the
 * expected texts can be spelled out. The last test puts awkward texts into the path, user and
 * error fields and lets the external xmllint program judge the record.
 */
#include "net/http_job.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

// Copies by the stored length, not up to the first zero byte, so a zero byte in a record would
// reach the comparison. A CStr without data gives an empty string.
std::string RecordText(const CStr& text)
{
    return text.data ? std::string(text.data, text.length) : std::string();
}

std::string Record(CHTTPJob& job, bool withOps)
{
    CStr out;
    out.Set(0, "");
    job.WriteXML(&out, withOps);
    return RecordText(out);
}

std::string DebugLine(CHTTPJob& job, bool withOps)
{
    CStr out;
    out.Set(0, "");
    job.AppendDebugText(&out, withOps);
    return RecordText(out);
}

// An add job of the archive store's index port, as its client makes it.
std::unique_ptr<CHTTPJob> AddJob()
{
    // The address supplies the host and port of the expected texts; the four fields set below come
    // back as uid, p, m and rc.
    auto job = std::make_unique<CHTTPJob>(nullptr, "http://127.0.0.1:23022/?action=addeml&delete=true",
                                          "add", nullptr);
    job->uid = 12;
    job->priority = 1;
    job->modified = 1700000000;
    job->maxRetries = 9;
    return job;
}

TEST(HttpJobRecord, GoldenTexts)
{
    auto job = AddJob();
    const std::string head = "<job type=\"net\" uid=\"12\" s=\"0\" p=\"1\" m=\"1700000000\" r=\"0\" rc=\"9\" ";
    const std::string endpoint = "host=\"127.0.0.1\" port=\"23022\" prot=\"0\" ssl=\"0\" u=\"\" l=\"0\"";
    // No operations: with detail the element closes at once.
    EXPECT_EQ(Record(*job, true), head + endpoint + "></job>");
    EXPECT_EQ(Record(*job, false), head + endpoint + "/>");
    EXPECT_EQ(DebugLine(*job, true), "h:127.0.0.1 p:23022 pr:0 ssl:0 u: lgn:0");

    // An error code of 0 writes neither e nor et, whatever text is held.
    job->SetError(0, "left over", 3);
    // SetError's third argument comes back as s="3", so head, which holds s="0", cannot be used
    // here.
    EXPECT_EQ(Record(*job, false),
              "<job type=\"net\" uid=\"12\" s=\"3\" p=\"1\" m=\"1700000000\" r=\"0\" rc=\"9\" " + endpoint + "/>");

    // An error, on the job and its current operation.
    job->AddUpload("/var/quarn/archive/queue/a_1.twml");
    job->AddUpload("/var/quarn/archive/queue/a_2.twml");
    // Index 1 is the second upload: the result must mark that one and leave the first at status 0
    // without an error.
    job->SetCurrentOp(1);
    job->SetJobResult(-5, "Connection refused", kJobRunningWithError);
    EXPECT_EQ(Record(*job, true),
              "<job type=\"net\" uid=\"12\" s=\"-1\" p=\"1\" m=\"1700000000\" r=\"0\" rc=\"9\" e=\"-5\" "
              "et=\"Connection refused\" " + endpoint +
              "><ops count=\"2\">\n<op v=\"0\" s=\"0\" /><op v=\"0\" s=\"-1\" e=\"-5\" et=\"Connection refused\" />"
              "\n</ops>\n</job>");
    EXPECT_EQ(DebugLine(*job, true), "h:127.0.0.1 p:23022 pr:0 ssl:0 u: lgn:0"
                                     "Verb:0 Status: 0 Err:0 ()Verb:0 Status: -1 Err:-5 (Connection refused)");

    // A user with a password: the user is shown, the password never.
    auto login = AddJob();
    login->credentials.Set(kHTTPAuthBasic, "archiver", "Pa55\"<word>", 0, nullptr);
    // The whole record is compared, so any trace of the password, escaped or not, would fail here.
    EXPECT_EQ(Record(*login, false),
              head + "host=\"127.0.0.1\" port=\"23022\" prot=\"0\" ssl=\"0\" u=\"archiver\" l=\"256\"/>");
    EXPECT_EQ(DebugLine(*login, true), "h:127.0.0.1 p:23022 pr:0 ssl:0 u:archiver lgn:256");
}

TEST(HttpJobRecord, OperationList)
{
    auto job = AddJob();
    EXPECT_EQ(job->GetOp(kStepToLastOp), nullptr);
    EXPECT_EQ(job->SetCurrentOp(0), nullptr);
    EXPECT_EQ(job->RemoveOp(0), 0);
    for (const char* path : {"/q/1", "/q/2", "/q/3"})
        job->AddUpload(path);
    ASSERT_NE(job->GetOp(kStepToLastOp), nullptr);
    EXPECT_STREQ(job->GetOp(kStepToLastOp)->path.data, "/q/3");
    // Three operations have the indexes 0 to 2; 3 and -1 lie just outside at either end.
    EXPECT_EQ(job->GetOp(3), nullptr);
    EXPECT_EQ(job->GetOp(-1), nullptr);

    // Removing an operation before the current one keeps the same current.
    job->SetCurrentOp(2);
    EXPECT_EQ(job->RemoveOp(0), 1);
    EXPECT_EQ(job->OpCount(), 2);
    EXPECT_STREQ(job->GetCurrentOp()->path.data, "/q/3");
    // The list is now /q/2 and /q/3, so index 2, valid a moment ago, removes nothing.
    EXPECT_EQ(job->RemoveOp(2), 0);
    EXPECT_EQ(job->RemoveOp(-1), 0);
    // This removes the current operation itself, /q/3, and leaves /q/2 as the last.
    EXPECT_EQ(job->RemoveOp(1), 1);
    EXPECT_STREQ(job->GetOp(kStepToLastOp)->path.data, "/q/2");
    EXPECT_EQ(job->SetCurrentOp(5), nullptr);

    job->status = kJobFailed;
    EXPECT_TRUE(job->Reset());
    EXPECT_EQ(job->status, kJobNew);
}

TEST(HttpJobRecord, HostileTextsStayWellFormed)
{
    struct Case {
        const char* name;
        // A std::string, as the control bytes case holds a zero byte: its 9 counts a, 01, b, 1f,
        // c, 0b, d, 0 and e.
        std::string text;
    };
    const Case cases[] = {
        {"markup", "\"/><evil a=\"1\"/><x y=\""},
        {"entities", "&amp; &#0; &unknown; <![CDATA[ ]]>"},
        {"control bytes", std::string("a\x01" "b\x1f" "c\x0b" "d\0e", 9)},
        {"line breaks and tab", "one\r\ntwo\tthree\n"},
        {"broken UTF-8", "caf\xe9 \xc3 \xed\xa0\x80 \xf8\x88\x80\x80\x80 \xe2\x82"},
        {"good UTF-8", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xa7"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = AddJob();
        job->AddUpload(c.text.c_str());
        job->SetCurrentOp(0);
        job->SetJobResult(-2, nullptr, kJobRunningWithError);
        // Set with a length, so the text goes in whole; the path and the user are passed as C
        // strings and end at a zero byte.
        job->errorText.Set(static_cast<int32_t>(c.text.size()), c.text.data());
        job->GetOp(0)->errorText.Set(static_cast<int32_t>(c.text.size()), c.text.data());
        job->credentials.Set(kHTTPAuthBasic, c.text.c_str(), "secret", 0, nullptr);
        std::string record = Record(*job, true);
        EXPECT_EQ(record.find("secret"), std::string::npos);
        std::string path = folder.Path("record.xml");
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before xmllint opens it.
        std::ofstream(path, std::ios::binary) << record;
        ToolResult result = RunTool({"xmllint", "--noout", path});
        if (result.exitCode == -1 && result.output.find("xmllint") == std::string::npos)
            GTEST_SKIP() << "xmllint could not be run";
        EXPECT_EQ(result.exitCode, 0) << record << "\n" << result.output;
        // The value reads back as written, where it was text and not bytes.
        if (std::string(c.name) == "line breaks and tab" || std::string(c.name) == "good UTF-8") {
            // An XML parser turns a raw tab or line break in an attribute into a space, so these
            // come back only if they were written as character references.
            ToolResult value = RunTool({"xmllint", "--xpath", "string(/job/@et)", path});
            // xmllint ends what it prints with a line feed of its own.
            EXPECT_EQ(value.output, c.text + "\n");
        }
    }
}

}  // namespace
