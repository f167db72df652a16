// "-grabattachments" run through the real program over a folder of message
// files: names, decoding, numbering of unnamed attached e-mails, unique
// names and unsafe characters. The attached e-mails have neither subject nor
// description, so their name is "noname.eml" and they are numbered.
#include "tests/support/message/email_samples.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

std::string MessageWithParts(const std::string& subject, const std::string& parts)
{
    return "From: a@example.test\r\nTo: b@example.test\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\nBody text\r\n" +
           parts + "--b1--\r\n";
}

std::string Base64Part(const std::string& name, const std::string& base64)
{
    return "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\n\r\n" + base64 + "\r\n";
}

std::string AttachedEmail()
{
    return "--b1\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"noname.eml\""
           "\r\n\r\nFrom: c@example.test\r\n\r\nInner body\r\n";
}

std::set<std::string> FilesOf(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(GrabAttachments, SavesDecodedPartsUnderSafeUniqueNames)
{
    TempFolder folder;
    // "Hello attachment" in base64; the empty part leaves no file.
    folder.Write("mail/m_1.twml",
                 MessageFileBytes(MessageWithParts("Re: a/b?", Base64Part("note.txt", "SGVsbG8gYXR0YWNobWVudA==") +
                                                                   Base64Part("empty.bin", "") + AttachedEmail())));
    folder.Write("mail/m_2.twml",
                 MessageFileBytes(MessageWithParts("Re: a/b?", Base64Part("note.txt", "U2Vjb25k") +
                                                                   Base64Part("..\\..\\up.txt", "VXA=") +
                                                                   AttachedEmail())));
    ToolResult run = RunTool({QuarnProgram(), "-grabattachments", "mail", "out"}, 20000, folder.Path().c_str());
    ASSERT_EQ(run.exitCode, 0) << run.output;

    EXPECT_EQ(FilesOf(folder.Path("out")),
              (std::set<std::string>{"Re_ a_b__note.txt", "Re_ a_b__note(1).txt", "Re_ a_b__.._.._up.txt",
                                     "Re_ a_b__1.eml", "Re_ a_b__2.eml"}));
    std::set<std::string> notes = {folder.Read("out/Re_ a_b__note.txt"), folder.Read("out/Re_ a_b__note(1).txt")};
    EXPECT_EQ(notes, (std::set<std::string>{"Hello attachment", "Second"}));
    EXPECT_EQ(folder.Read("out/Re_ a_b__.._.._up.txt"), "Up");
    EXPECT_NE(folder.Read("out/Re_ a_b__1.eml").find("Inner body"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("up.txt")));
}

// A long subject and a long attachment name are cut so that the file can
// be made, the extension kept; the second such file still gets its own name.
TEST(GrabAttachments, LongSubjectsAndNamesAreCutToAFileNameTheSystemTakes)
{
    TempFolder folder;
    const std::string subject(300, 's');
    const std::string name = std::string(200, 'n') + ".txt";
    for (const char* file : {"mail/m_1.twml", "mail/m_2.twml"})
        folder.Write(file, MessageFileBytes(MessageWithParts(subject, Base64Part(name, "SGVsbG8gYXR0YWNobWVudA=="))));
    ToolResult run = RunTool({QuarnProgram(), "-grabattachments", "mail", "out"}, 20000, folder.Path().c_str());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::set<std::string> files = FilesOf(folder.Path("out"));
    const std::string cut = std::string(100, 's') + "_" + std::string(116, 'n');
    EXPECT_EQ(files, (std::set<std::string>{cut + ".txt", cut + "(1).txt"}));
    EXPECT_EQ(folder.Read("out/" + cut + ".txt"), "Hello attachment");
}

TEST(GrabAttachments, MissingFoldersFail)
{
    TempFolder folder;
    EXPECT_EQ(RunTool({QuarnProgram(), "-grabattachments", "mail"}, 20000, folder.Path().c_str()).exitCode, 1);
    EXPECT_EQ(RunTool({QuarnProgram(), "-grabattachments", "missing", "out"}, 20000, folder.Path().c_str()).exitCode,
              1);
}

// Started in a folder without code tables, the program finds those beside
// itself and converts a Big5 subject; it makes no "codetables" folder.
TEST(GrabAttachments, ConvertsABig5SubjectWhenStartedInAnotherFolder)
{
    TempFolder folder;
    // "會議通知" (meeting notice) in Big5.
    folder.Write("mail/m_1.twml",
                 MessageFileBytes(MessageWithParts("=?big5?B?t3zEs7Nxqr4=?=", Base64Part("note.txt", "U2Vjb25k"))));
    ToolResult run = RunTool({QuarnProgram(), "-grabattachments", "mail", "out"}, 20000, folder.Path().c_str());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(FilesOf(folder.Path("out")),
              (std::set<std::string>{"\xE6\x9C\x83\xE8\xAD\xB0\xE9\x80\x9A\xE7\x9F\xA5_note.txt"}));
    EXPECT_FALSE(folder.Exists("codetables"));
}

// A program with no code tables anywhere says so once, in its log, and
// still makes no "codetables" folder; the Big5 subject stays as it is.
TEST(GrabAttachments, SaysOnceWhenNoCodeTablesAreFound)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.Path("bin"));
    std::error_code error;
    std::filesystem::create_hard_link(QuarnProgram(), folder.Path("bin/quarn"), error);
    if (error)
        std::filesystem::copy_file(QuarnProgram(), folder.Path("bin/quarn"));
    for (const char* name : {"mail/m_1.twml", "mail/m_2.twml"})
        folder.Write(name, MessageFileBytes(MessageWithParts("=?big5?B?t3zEs7Nxqr4=?=", Base64Part("n.txt", "U2Vjb25k"))));
    ToolResult run = RunTool({folder.Path("bin/quarn"), "-grabattachments", "mail", "out"}, 20000, folder.Path().c_str());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(FilesOf(folder.Path("out")).size(), 2u);
    const std::string log = folder.Read(kQuarnLog) + run.output;
    const size_t first = log.find("Code tables not found (searched ./codetables, " + folder.Path("bin/codetables"));
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("Code tables not found", first + 1), std::string::npos) << log;
    EXPECT_FALSE(folder.Exists("codetables"));
    EXPECT_FALSE(folder.Exists("bin/codetables"));
}

}  // namespace
