// The content and attachment tests of the per-message spam check, each
// message through the e-mail processor for its verdict and reason, and
// through the tests alone for the words they count: attachment-only
// messages, the first entry of a zip or RAR attachment, an attached
// message's attachments, the Content and Attachment allow lists, the vendor
// marker, and the linked pages the downloader holds or could not download.
#include "message/store_email.h"
#include "message/word_table.h"
#include "spam/network/spam_url_downloader.h"
#include "spam/stages/content_stage.h"
#include "tests/spam/message_check_fixture.h"
#include "tests/spam/zip_bytes.h"
#include "tests/support/foundation/base64_text.h"
#include "tests/support/foundation/rar_builder.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/message/mime_samples.h"
#include "tests/support/net/job_client_run.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/one_page_pdf.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// One message of the table: its settings, envelope, MIME body (from its
// Content-Type header on), the words its tests count and do not count, and
// the verdict with its reason ("" for mail delivered unmarked).
struct ContentRow {
    std::string id;
    std::string settings;
    std::string from;
    std::string sender;
    std::string body;
    // Meta values set on the message before the check, in both runs. The rows with links pass the
    // link under "URLs" this way.
    std::map<std::string, std::string> meta;
    std::vector<std::string> counted;
    std::vector<std::string> notCounted;
    std::string verdict;
    std::string reason;
    // Leaves out the Subject header altogether, which is not the same as an empty one. The row
    // that has neither content nor subject needs it.
    bool withoutSubject = false;
};

std::string TextPart(const std::string& text)
{
    return MimeSamplePart("Content-Type: text/plain; charset=us-ascii", text);
}

// The name is written both into the Content-Type and into the Content-Disposition. Base64 lets the
// bytes of archives and images, and a cut-off zip, pass through the mail text unchanged.
std::string FilePart(const char* type, const std::string& name, const std::string& bytes)
{
    const std::string headers = std::string("Content-Type: ") + type + "; name=\"" + name +
                                "\"\r\nContent-Transfer-Encoding: base64\r\n"
                                "Content-Disposition: attachment; filename=\"" +
                                name + "\"";
    return MimeSamplePart(headers, Base64Of(bytes));
}

std::string Mixed(const std::vector<std::string>& parts)
{
    return "MIME-Version: 1.0\r\n" + MimeSampleMultipart("mixed", "==sequence==", parts);
}

// Carries its own header and the blank line after it, because Raw puts the body straight behind
// the Message-ID line.
std::string Plain(const std::string& text)
{
    return "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + text + "\r\n";
}

// Check takes one row through two runs. The first goes through the processor and yields the
// verdict that the blocker logs; the second runs the content stage by itself, so that the counted
// words come from that stage and from no other part of the check.
class ContentSequenceTest : public MessageCheckTest {
protected:
    // Page downloads stay on so that the downloader keeps its failed page.
    static constexpr const char* kCommon = "SpamAction=Log,Mark,Block,Delete\nSpamURLDownload=1\n";

    // No blank line is added after the Message-ID: the row's body begins with further headers and
    // brings the line that ends them.
    std::string Raw(const ContentRow& row) const
    {
        const std::string subject = row.withoutSubject ? "" : "Subject: about " + row.id + "\r\n";
        return "From: " + row.from + "\r\nTo: user@local.org\r\n" + subject + "Message-ID: <" + row.id +
               "@origin.example>\r\n" + row.body;
    }
    // The verdict word and the reason of the blocker's log line for id; empty
    // when it logged no verdict.
    std::pair<std::string, std::string> Verdict(const std::string& id) const
    {
        // The id is matched together with its brackets, as in "' (ziponly) because ", so an id
        // that is part of a longer one cannot pick up the wrong line.
        const std::string tagText = "' (" + id + ") because ";
        for (const std::string& line : blocker->lines->lines) {
            const size_t tag = line.find(tagText);
            if (tag == std::string::npos || line.find("spam blocker ") == std::string::npos)
                continue;
            // 13 is the length of "spam blocker " with its trailing space. The verdict is the word
            // from there to the next space, for example "blocked".
            const size_t word = line.find("spam blocker ") + 13;
            const std::string verdict = line.substr(word, line.find(' ', word) - word);
            // An allowed message counts as having no verdict, so rows for mail that is let through
            // expect an empty verdict and an empty reason. The search goes on, since a later line
            // may still hold one.
            if (verdict == "allowed")
                continue;
            return {verdict, line.substr(tag + tagText.size())};
        }
        return {};
    }
    void Check(const ContentRow& row)
    {
        SCOPED_TRACE(row.id);
        // The row's settings replace those of the row before, on top of the common ones, so
        // nothing carries over from one row to the next by way of the settings.
        Reconfigure(kCommon + row.settings);
        const CheckInput input{row.id, row.sender, row.from, {"user@local.org"}, row.meta};
        PutRaw(input, Raw(row));
        flow.Run();
        const auto [verdict, reason] = Verdict(row.id);
        EXPECT_EQ(verdict, row.verdict);
        EXPECT_EQ(reason, row.reason);
        if (row.verdict.empty() && !row.withoutSubject)
            EXPECT_TRUE(IsDeliveredMarked(row.id, false));

        // The words the content and attachment tests count on their own.
        CStoreEmail alone;
        // A fresh message is built from the same raw text, because the first one has already gone
        // through the processor. Sender, recipient and meta values are set again by hand to match.
        AttachRaw(alone, Raw(row));
        alone.SetSender(row.sender.c_str());
        alone.envelope.AddRecipient("user@local.org");
        for (const auto& [name, value] : row.meta)
            alone.SetMeta(name.c_str(), value.c_str());
        // The context belongs to the blocker and still holds what the processor's run left in it.
        // Without the reset, words counted by other stages would turn up in the checks below.
        CSpamContext& context = blocker->GetCheckParts().context;
        context.Reset();
        SpamCheckState state;
        CSpamContentStage(SpamContentStageParts::Of(blocker->GetCheckParts())).Run(alone, state);
        // Only presence is checked, not the exact number, so a word that is counted several times
        // also passes.
        for (const std::string& word : row.counted)
            EXPECT_GT(context.GetWords().GetCount(word.c_str()), 0) << word;
        for (const std::string& word : row.notCounted)
            EXPECT_EQ(context.GetWords().GetCount(word.c_str()), 0) << word;
    }
};

TEST_F(ContentSequenceTest, ContentAndAttachmentStepsGiveTheirTokensAndVerdicts)
{
    // The maker has to be set before Start, which builds the blocker's features from it. The
    // downloader fetched further down would otherwise not be the one the rows need.
    makers.urlDownloader = MakeSpamURLDownloader;
    Start(kCommon);
    TempFolder zips;
    const std::string board = "Quarterly figures for the board";
    // Just enough to be taken for a PDF, with no text in it. The row that looks for words inside a
    // PDF builds a real page with OnePagePdf.
    const std::string pdf = "%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\n%%EOF\n";
    const std::string list = "AtchExpBlk=.exe\n";
    // Rows whose PDF only needs to be there start no converter.
    const std::string pdfList = list + "SpamPDFConverter=\n";
    const std::string vendorText = "Your licence renewal is ready.";
    // The checksum covers the text alone, neither the marker's line nor the line break before it,
    // although the message contains both. The wrong marker differs from it only by the added 7.
    const std::string marker = "TARNWICK:" + std::to_string(CSpamContentStage::VendorChecksum(vendorText));
    const std::string wrongMarker = "TARNWICK:" + std::to_string(CSpamContentStage::VendorChecksum(vendorText) + 7);
    const std::string mismatch = "SenderFromMatch=Block\n";
    const std::string vendorFrom = "Sales <sales@tarnwick.example>";
    const std::string mismatchReason =
        "MIME From 'sales@tarnwick.example' does not match SMTP Sender address 'bounce@mailer.example'";

    // A link whose page failed: a loopback address the shipped download jobs refuse.
    const std::string link = "127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
    CSpamURLDownloader* downloader = blocker->GetCheckParts().features.URLDownloader();
    ASSERT_NE(downloader, nullptr);
    const std::string* page = nullptr;
    // The order is needed: the first Fetch only registers the link and answers pending, the job
    // client then runs the download, and the second Fetch finds the failure. The rows with this
    // link rely on the downloader remembering it.
    ASSERT_EQ(downloader->Fetch(link, page), kURLPending);
    ASSERT_TRUE(RunJobClient(*downloader));
    ASSERT_EQ(downloader->Fetch(link, page), kURLFailed);

    // A page the downloader finds in its disk cache.
    const std::string pageLink = "pages.example/";
    {
        // The page is written straight to the file where the downloader looks for its cached copy,
        // so no server is needed. The inner block closes the stream and so flushes the page before
        // any row reads it.
        std::ofstream cached(downloader->GetCacheFileName(pageLink), std::ios::binary);
        cached << "<html><body><script>casino()</script><p>Best casino bonus today</p></body></html>";
    }

    // Text that fills the first KB of a content.
    std::string filler;
    // "plain words " has 12 characters, so the loop stops after 86 rounds at 1032. The word
    // "casino" behind it lies past the first KB: MaxUpTo=1 does not reach it, while MaxUpTo=2 does
    // and blocks.
    while (filler.size() < 1024)
        filler += "plain words ";

    const std::string someone = "Someone <someone@partner.example>";
    const std::string partner = "someone@partner.example";
    // Many rows come in pairs that differ in one point. A PDF beside the 12 characters of "Hello
    // there!" counts as xtwgxpdf, but beside the 9 of "Hi there!" as xtwgxpdfonly, so very short
    // text is treated as none. A forbidden setup.exe blocks as the first entry of an archive and
    // not as the second. The cached page's "casino" blocks only with SpamURLDownloadContentPhrase
    // on.
    const ContentRow rows[] = {
        {"pdfonly", pdfList, someone, partner, Mixed({FilePart("application/pdf", "report.pdf", pdf)}), {},
         {"xtwgxpdfonly"}, {"xtwgxpdf"}, "", ""},
        {"pdftwelve", pdfList, someone, partner,
         Mixed({TextPart("Hello there!"), FilePart("application/pdf", "report.pdf", pdf)}), {}, {"xtwgxpdf"},
         {"xtwgxpdfonly"}, "", ""},
        {"pdfnine", pdfList, someone, partner,
         Mixed({TextPart("Hi there!"), FilePart("application/pdf", "report.pdf", pdf)}), {}, {"xtwgxpdfonly"},
         {"xtwgxpdf", "xtwgxcontmissafterstrip"}, "", ""},
        {"pdfwords", list, someone, partner,
         Mixed({TextPart("The report you asked for."),
                FilePart("application/pdf", "report.pdf", OnePagePdf("overdue invoice reminder"))}),
         {}, {"xtwgxpdf", "invoice", "reminder"}, {"xtwgxpdfonly"}, "", ""},
        {"shortalone", "", someone, partner, Plain("Hi there!"), {}, {"xtwgxcontmissafterstrip"}, {}, "", ""},
        {"zipexefirst", list, someone, partner,
         Mixed({TextPart("The files you asked for."),
                FilePart("application/zip", "files.zip",
                         ZipOf(zips, {{"setup.exe", "MZ program"}, {"notes.txt", board}}))}),
         {}, {}, {"xtwgxbadzip", "xtwgxziponly"}, "blocked", "forbidden file was attached in a zip (setup.exe)"},
        {"zipexesecond", list, someone, partner,
         Mixed({TextPart("The files you asked for."),
                FilePart("application/zip", "files.zip",
                         ZipOf(zips, {{"notes.txt", board}, {"setup.exe", "MZ program"}}))}),
         {}, {}, {"xtwgxbadzip"}, "", ""},
        {"ziponly", list, someone, partner,
         Mixed({FilePart("application/zip", "files.zip", ZipOf(zips, {{"notes.txt", "Quarterly figures"}}))}), {},
         {"xtwgxziponly"}, {"xtwgxbadzip"}, "", ""},
        {"zipbroken", list, someone, partner,
         Mixed({TextPart("The files you asked for."),
                FilePart("application/zip", "files.zip", "PK\x03\x04 cut short")}),
         {}, {"xtwgxbadzip"}, {}, "", ""},
        {"rarfirst", "AtchExpBlk=setup.exe\n", someone, partner,
         Mixed({TextPart("The files you asked for."),
                FilePart("application/x-rar", "files.rar",
                         rar_builder::Rar4({{"setup.exe", "MZ"}, {"notes.txt", "figures"}}))}),
         {}, {}, {}, "blocked", "forbidden file was attached in a rar (setup.exe)"},
        {"rarname", "AtchExpBlk=setup.exe\n", someone, partner,
         Mixed({TextPart("The files you asked for."),
                FilePart("application/x-rar", "files.rar",
                         rar_builder::Rar4({{"notes.txt", "figures"}, {"setup.exe", "MZ"}}))}),
         {}, {"notes.txt"}, {"xtwgxbadzip"}, "", ""},
        {"pastmaxupto", "MaxUpTo=1\nCntExpBlk=casino\n", someone, partner, Plain(filler + " casino"), {}, {}, {}, "",
         ""},
        {"withinmaxupto", "MaxUpTo=2\nCntExpBlk=casino\n", someone, partner, Plain(filler + " casino"), {}, {}, {},
         "blocked",
         "Content check blocked (matched on 'casino') (" + filler.substr(0, 120) + "...)"},
        {"vendorallowed", mismatch + "VendorDomain=tarnwick.example\n", vendorFrom, "bounce@mailer.example",
         Plain(vendorText + "\r\n" + marker), {}, {}, {}, "", ""},
        {"contentallow", mismatch + "CntExpAllow=renewal\n", vendorFrom, "bounce@mailer.example",
         Plain(vendorText), {}, {}, {}, "", ""},
        {"attachmentallow", mismatch + "AtchExpAllow=report.pdf\n", vendorFrom, "bounce@mailer.example",
         Mixed({TextPart(vendorText), FilePart("application/pdf", "report.pdf", pdf)}), {}, {}, {}, "", ""},
        {"pngonly", "ImagePNGOnly=Block\n", someone, partner,
         Mixed({FilePart("image/png", "logo.png", "\x89PNG\r\n\x1a\n image bytes")}), {}, {}, {}, "blocked",
         "image png attached with no content"},
        {"pngwithtext", "ImagePNGOnly=Block\n", someone, partner,
         Mixed({TextPart("Our new logo, as promised."),
                FilePart("image/png", "logo.png", "\x89PNG\r\n\x1a\n image bytes")}),
         {}, {}, {}, "", ""},
        {"attachedexe", list, someone, partner,
         Mixed({TextPart("The message you asked about."),
                MimeSamplePart("Content-Type: message/rfc822",
                               "From: other@far.example\r\nSubject: inner\r\n" +
                                   MimeSampleMultipart("mixed", "==inner==",
                                                       {TextPart("Run this."),
                                                        FilePart("application/octet-stream", "tool.exe", "MZ")}))}),
         {}, {}, {}, "blocked", "Attachment check blocked (matched on '.exe' for '.exe')"},
        {"nocontent", "", someone, partner, Plain(""), {}, {}, {}, "blocked", "there was no valid content or subject",
         true},
        {"vendorwithoutdomain", mismatch, vendorFrom, "bounce@mailer.example", Plain(vendorText + "\r\n" + marker), {},
         {}, {}, "blocked", mismatchReason},
        {"vendorwrongnumber", mismatch + "VendorDomain=tarnwick.example\n", vendorFrom, "bounce@mailer.example",
         Plain(vendorText + "\r\n" + wrongMarker), {}, {}, {}, "blocked", mismatchReason},
        {"urlpagephrase", "SpamURLDownloadContentPhrase=1\nCntExpBlk=casino\n", someone, partner,
         Plain("Have a look at http://" + pageLink + " today."), {{"URLs", pageLink}}, {}, {}, "blocked",
         "Content check blocked (matched on 'casino' for '<html><body><script>casino()</script><p>Best casino bonus "
         "today</p></body></html>')"},
        {"urlpageunread", "CntExpBlk=casino\n", someone, partner,
         Plain("Have a look at http://" + pageLink + " today."), {{"URLs", pageLink}}, {}, {}, "", ""},
        {"urldownweight", "", someone, partner, Plain("Have a look at http://" + link + " today."),
         {{"URLs", link}}, {"xtwgxurldown"}, {}, "", ""},
        {"urldownblock", "SpamURLDownloadFail=Block\n", someone, partner,
         Plain("Have a look at http://" + link + " today."), {{"URLs", link}}, {}, {}, "blocked",
         "Contained URL that could not be downloaded (" + link + ")"},
    };
    // All rows share one blocker and one downloader, so the failed page and the cached one
    // prepared above are still known when their rows come up.
    for (const ContentRow& row : rows)
        Check(row);
}

// Only an address in the vendor's domain is the vendor's: one that holds
// the domain elsewhere cannot have its marker allow a rejected message.
TEST_F(ContentSequenceTest, TheVendorIsKnownByTheDomainOfItsAddress)
{
    // No maker for the downloader is set here, since none of these messages has a link.
    Start(kCommon);
    const std::string vendorText = "Your licence renewal is ready.";
    const std::string marked = vendorText + "\r\nTARNWICK:" + std::to_string(CSpamContentStage::VendorChecksum(vendorText));
    const std::string settings = "SenderFromMatch=Block\nVendorDomain=tarnwick.example\n";
    // The reason repeats the From address as it was written. Only the rows that are not the
    // vendor's use it; the others expect no reason at all.
    const auto blocked = [](const std::string& from) {
        return "MIME From '" + from + "' does not match SMTP Sender address 'bounce@mailer.example'";
    };
    // Every message carries a correct marker, so the address alone decides. Case does not matter,
    // but the domain must be the whole of what follows the last @: more text after it, a second @
    // behind it or extra letters before it make the address a stranger's.
    struct Case {
        const char* id;
        std::string from;     // the From address
        bool vendor;
    } const cases[] = {
        {"vendorexact", "sales@tarnwick.example", true},
        {"vendorcase", "sales@TarnWick.EXAMPLE", true},
        {"vendorprefix", "sales@tarnwick.example.evil.test", false},
        {"vendorlocal", "sales@tarnwick.example@evil.test", false},
        {"vendorlonger", "sales@nottarnwick.example", false},
    };
    // The three empty braces stand for the meta values and the two word lists, so these rows check
    // the verdict and its reason and no counted words.
    for (const Case& c : cases)
        Check({c.id, settings, "Sales <" + c.from + ">", "bounce@mailer.example", Plain(marked), {}, {}, {},
               c.vendor ? "" : "blocked", c.vendor ? "" : blocked(c.from)});
}

}  // namespace
