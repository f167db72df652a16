// Fetched messages and their attachments saved as files: names from the
// template's tokens, "_0", "_1" ... before the extension when a name is
// taken, the generic name when the first cannot be made, .eml and .txt
// contents, attachments chosen by pattern, and names that stay inside the
// export folder whatever the message says (no way out, no link followed).
#include "core/logs/log.h"
#include "message/email.h"
#include "retrieval/pop3_export.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

namespace {

std::string ExportMessage(const std::string& subject, const std::string& extraHeaders = "")
{
    return "From: Sam <sam@sender.test>\r\nTo: alice@example.test\r\nSubject: " + subject +
           "\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\n" + extraHeaders + "\r\nThe body text.\r\n";
}

// Each name becomes one base64 attachment with the body "hello", its name given both as name= and
// as filename=. Names go in unescaped, so one with a double quote would break the header.
std::string MessageWithFiles(const std::vector<std::string>& names)
{
    std::string text = "From: sam@sender.test\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                       "Content-Type: text/plain\r\n\r\nsee attached\r\n";
    for (const std::string& name : names)
        text += "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
                "\"\r\nContent-Disposition: attachment; filename=\"" + name +
                "\"\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n";
    return text + "--b1--\r\n";
}

// A directory iterator gives entries in no fixed order; the set makes comparisons independent of
// it. Links are listed by their own names.
std::set<std::string> ExportedFiles(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The exporter takes the log's address, so log has to stay declared before it.
struct ExportFixture {
    TempFolder folder;
    LinesLog log{"pop3reader", kLogDebug};
    CPOP3Export exporter{&log};
    // A subfolder rather than the temp folder itself, so files a test puts beside it never show up
    // in ExportedFiles(out).
    std::string out;

    ExportFixture() : out(folder.Path("out"))
    {
        log.SetTypeMask(0xFFFFFFFF);
        std::filesystem::create_directories(out);
    }
    // Every call parses the message into a new CEmail, so a second export of the same text finds
    // its name taken only through the file on disk. The envelope addresses are set by hand; <sndr>
    // and <rcpt> are filled from them, while <from> comes from the header.
    int Export(const std::string& raw, const std::string& format = "EML", const std::string& name = "<subject>",
               int32_t length = 256)
    {
        CEmail email;
        AttachRaw(email, raw);
        email.SetSender("env@sender.test");
        email.envelope.AddRecipient("rcpt@example.test");
        return exporter.ExportEmail(email, out, format, name, length);
    }
};

}  // namespace

TEST(POP3Export, NamesFromTemplatesAndNumbersForTakenNames)
{
    struct Case {
        const char* name;
        std::string subject;
        std::string nameTemplate;
        int32_t length;
        std::string expected;
    } cases[] = {
        {"subject", "Report", "<subject>", 256, "Report.eml"},
        {"envelope and From", "x", "<sndr>+<rcpt>+<from>", 256, "env@sender.test+rcpt@example.test+sam@sender.test.eml"},
        {"date in seconds", "x", "m-<epoch>", 256, "m-1796119200.eml"},
        {"cut to the length", "abcdefghij", "<subject>", 4, "abcd.eml"},
        {"nothing left", "", "<subject>", 256, "email.eml"},
        {"no way out of the folder", "../../escape", "<subject>", 256, ".._.._escape.eml"},
        {"a name too long for the file system", std::string(300, 'n'), "<subject>", 300, "Email.eml"},
    };
    // A fresh folder per case lets the whole content be compared with one name. The two fallbacks
    // differ in case: an empty subject gives "email", while 300 letters, more than usual file
    // systems take in one name, give the generic "Email". In the escape case each '/' turns into
    // '_' and the dots stay.
    for (const Case& c : cases) {
        ExportFixture f;
        ASSERT_EQ(f.Export(ExportMessage(c.subject), "EML", c.nameTemplate, c.length), kExportOk) << c.name;
        EXPECT_EQ(ExportedFiles(f.out), std::set<std::string>{c.expected}) << c.name;
    }
    // The number depends on the full name with its extension: Report.txt is free although
    // Report.eml exists, so both formats start again at _0.
    ExportFixture f;
    ASSERT_EQ(f.Export(ExportMessage("Report")), kExportOk);
    ASSERT_EQ(f.Export(ExportMessage("Report")), kExportOk);
    ASSERT_EQ(f.Export(ExportMessage("Report"), "Text"), kExportOk);
    ASSERT_EQ(f.Export(ExportMessage("Report"), "Text"), kExportOk);
    EXPECT_EQ(ExportedFiles(f.out), (std::set<std::string>{"Report.eml", "Report_0.eml", "Report.txt", "Report_0.txt"}));
    // The log shows the resolved folder, so the expected path is made canonical in case the temp
    // folder lies behind a link.
    EXPECT_TRUE(f.log.Has("Exporting '" + std::filesystem::canonical(f.out).string() + "/Report_0.eml'"));
}

TEST(POP3Export, ContentsOfEmlAndText)
{
    ExportFixture f;
    ASSERT_EQ(f.Export(ExportMessage("Contents")), kExportOk);
    ASSERT_EQ(f.Export(ExportMessage("Contents"), "Text"), kExportOk);
    const std::string eml = TempFolder::ReadPath(f.out + "/Contents.eml");
    // rfind with position 0 matches only at the very start, so the two envelope fields must come
    // before the message's own header.
    EXPECT_EQ(eml.rfind("X-Sender: env@sender.test\r\nX-RcptTo: rcpt@example.test\r\n", 0), 0u) << eml;
    EXPECT_NE(eml.find("Subject: Contents\r\n"), std::string::npos) << eml;
    EXPECT_NE(eml.find("The body text."), std::string::npos) << eml;
    const std::string text = TempFolder::ReadPath(f.out + "/Contents.txt");
    // The text form has a short header of its own, with From: and To: taken from the envelope and
    // not from Sam's header line.
    EXPECT_EQ(text.rfind("Subject: Contents\r\nFrom: env@sender.test\r\nTo: rcpt@example.test\r\n\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("The body text."), std::string::npos) << text;
    EXPECT_EQ(text.find("Date:"), std::string::npos) << text;
}

TEST(POP3Export, ALinkInTheFolderIsNeverFollowedAndAMissingFolderFails)
{
    ExportFixture f;
    const std::string outside = f.folder.Path("outside.txt");
    f.folder.Write("outside.txt", "untouched");
    // The link occupies the first name the export would choose. It has to count as taken, which
    // moves the message to Report_0.eml and leaves the target unchanged.
    ASSERT_EQ(symlink(outside.c_str(), (f.out + "/Report.eml").c_str()), 0);
    ASSERT_EQ(f.Export(ExportMessage("Report")), kExportOk);
    EXPECT_EQ(TempFolder::ReadPath(outside), "untouched");
    EXPECT_TRUE(std::filesystem::exists(f.out + "/Report_0.eml"));

    CEmail email;
    AttachRaw(email, ExportMessage("Lost"));
    // The folder is not created on demand. The log names 'Email.eml' and not 'Lost.eml', because
    // the generic name is the last one tried.
    EXPECT_EQ(f.exporter.ExportEmail(email, f.folder.Path("missing"), "EML", "<subject>", 256), kExportFailed);
    EXPECT_TRUE(f.log.Has("Failed to export to file 'Email.eml' in directory '" + f.folder.Path("missing") + "'"));
    // A name length of 0 and an empty format are refused even though the folder exists.
    EXPECT_EQ(f.exporter.ExportEmail(email, f.out, "EML", "<subject>", 0), kExportFailed);
    EXPECT_EQ(f.exporter.ExportEmail(email, f.out, "", "<subject>", 256), kExportFailed);
}

TEST(POP3Export, AttachmentsByPatternWithTheGenericNameAsFallback)
{
    ExportFixture f;
    CEmail email;
    // The third name is too long for usual file systems, so its file falls back to "Attachment"
    // but keeps the extension .pdf.
    AttachRaw(email, MessageWithFiles({"a.pdf", "b.txt", std::string(300, 'z') + ".pdf"}));
    EXPECT_EQ(f.exporter.ExportAttachments(email, {"*.pdf"}, f.out, "<attach.ext>", 256), kExportOk);
    EXPECT_EQ(ExportedFiles(f.out), (std::set<std::string>{"a.pdf", "Attachment.pdf"}));
    EXPECT_EQ(TempFolder::ReadPath(f.out + "/a.pdf"), "hello");

    CEmail again;
    // A second message goes into the same folder, where a.pdf already exists, so its own a.pdf
    // becomes a_0.pdf. "*.PDF" still matches it, since patterns ignore case.
    AttachRaw(again, MessageWithFiles({"a.pdf", "b.txt"}));
    EXPECT_EQ(f.exporter.ExportAttachments(again, {"*.PDF", "b.*"}, f.out, "<attach.ext>", 256), kExportOk);
    // For b.txt, <attach> gives "b", <ext> gives "txt" and <subject> gives "files", which makes
    // b-txt-files.txt.
    EXPECT_EQ(f.exporter.ExportAttachments(again, {"*.txt"}, f.out, "<attach>-<ext>-<subject>.<ext>", 256), kExportOk);
    EXPECT_EQ(ExportedFiles(f.out),
              (std::set<std::string>{"a.pdf", "Attachment.pdf", "a_0.pdf", "b.txt", "b-txt-files.txt"}));
    // Having no patterns is no failure, but a matching attachment with nowhere to go is.
    EXPECT_EQ(f.exporter.ExportAttachments(again, {}, f.out, "<attach.ext>", 256), kExportOk);
    EXPECT_EQ(f.exporter.ExportAttachments(again, {"*.pdf"}, f.folder.Path("missing"), "<attach.ext>", 256),
              kExportFailed);
}
