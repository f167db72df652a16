// Self-test options of subsystems this build has, run through the real
// program: the image, contact, block-list, message-class and antivirus
// self-tests, with what they read and what they leave behind.
#include "foundation/codecs/base64.h"
#include "tests/app/quarn_in_folder.h"
#include "tests/support/mailcore/antivirus_signatures.h"
#include "tests/support/message/compressed_rtf_samples.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/message/tnef_builder.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// The image self-test draws a picture and saves it as a PNG that another
// reader takes whole: every chunk's CRC holds and the pixels inflate to
// the size the header gives.
TEST(SelfTestOptions, ImageTestSavesAPNGAnotherReaderAccepts)
{
    TempFolder folder;
    ToolResult run = RunQuarnIn(folder, {"-testimage"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ToolResult check = RunTool({"/usr/bin/python3", "-c",
                                "import struct,sys,zlib\n"
                                "d=open(sys.argv[1],'rb').read()\n"
                                "assert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
                                "p=8;idat=b'';hdr=None\n"
                                "while p<len(d):\n"
                                " n,=struct.unpack('>I',d[p:p+4]);t=d[p+4:p+8];c=d[p+8:p+8+n]\n"
                                " assert struct.unpack('>I',d[p+8+n:p+12+n])[0]==zlib.crc32(t+c),t\n"
                                " if t==b'IHDR':hdr=struct.unpack('>IIBB',c[:10])\n"
                                " if t==b'IDAT':idat+=c\n"
                                " p+=12+n\n"
                                "w,h,depth,kind=hdr\n"
                                "channels={0:1,2:3,3:1,4:2,6:4}[kind]\n"
                                "row=1+(w*channels*depth+7)//8\n"
                                "print(w,h,len(zlib.decompress(idat))==row*h)\n",
                                folder.Path("temp/test.png")});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(check.output, "200 100 True\n");
}

// The contact self-tests read one named file through their format, or
// every file of their test folder; a file the format refuses fails.
TEST(SelfTestOptions, ContactTestsReadAFileOrTheirFolder)
{
    const std::string vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Example\r\nEMAIL:ann@example.test\r\nEND:VCARD\r\n";
    const std::string csv = "First Name,Last Name,E-mail Address\nAnn,Example,ann@example.test\n";
    struct Case {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> files;
        int exitCode;
        const char* output;
    };
    const std::vector<Case> cases = {
        {{"-testvcard", "ann.vcf"}, {{"ann.vcf", vcard}}, 0, "ann.vcf: read\n"},
        {{"-testvcard", "ann.vcf"}, {{"ann.vcf", "not a card\n"}}, 1, "ann.vcf: error -21\n"},
        {{"-testvcard", "missing.vcf"}, {}, 1, "missing.vcf: error"},
        {{"-testvcard"},
         {{"h:/projects/TestData/contacts/vcard/a.vcf", vcard}, {"h:/projects/TestData/contacts/vcard/b.vcf", vcard}},
         0, "2 files read\n"},
        {{"-testvcard"}, {}, 1, "0 files read\n"},
        {{"-testcontactcsv", "book.csv"}, {{"book.csv", csv}}, 0, "book.csv: read\n"},
        {{"-testcontactcsv", "book.csv"}, {{"book.csv", "\"First Name\",\"E-mail Address\"\nAnn,a@x.test\n"}}, 1,
         "book.csv: error -21\n"},
        {{"-testcontactcsv"},
         {{"h:/projects/TestData/contacts/csv/book.csv", csv}, {"h:/projects/TestData/contacts/csv/bad.csv", "x"}},
         0, "1 files read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        TempFolder folder;
        for (const auto& [name, content] : c.files)
            folder.Write(name, content);
        ToolResult run = RunQuarnIn(folder, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    }
}

// Without a zone or a name the block-list test only builds its lists.
// The peak resident size of quarn -testvcard on file, in bytes (GNU time's
// maximum resident set); -1 when it failed.
int64_t VCardTestPeakBytes(const TempFolder& folder, const std::string& file)
{
    const ToolResult run = RunTool({"/usr/bin/time", "-f", "maxrss=%M", QuarnProgram(), "-testvcard", file}, 180000,
                                   folder.Path().c_str());
    const size_t at = run.output.rfind("maxrss=");
    if (run.exitCode != 0 || at == std::string::npos || run.output.find(file + ": read") == std::string::npos)
        return -1;
    return std::atoll(run.output.c_str() + at + 7) * 1024;
}

// A card whose quoted-printable value runs over millions of soft line
// breaks is read with its lines joined one at a time: quarn's peak memory
// grows by a few times the file, not by the 28 times that a list of every
// line cost.
TEST(SelfTestOptions, VCardSoftBreaksAreReadInBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow and quarantine memory hide the measure";
#endif
    TempFolder folder;
    std::string big = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Big\r\nNOTE;ENCODING=QUOTED-PRINTABLE:x";
    big.reserve(20000100);
    while (big.size() < 20000000)
        big += "=\r\nab";
    big += "\r\nEND:VCARD\r\n";
    folder.Write("big.vcf", big);
    folder.Write("small.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Small\r\nEND:VCARD\r\n");
    const int64_t small = VCardTestPeakBytes(folder, "small.vcf");
    const int64_t large = VCardTestPeakBytes(folder, "big.vcf");
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    EXPECT_LT(large - small, 8 * static_cast<int64_t>(big.size()))
        << "peak " << large << " bytes for a file of " << big.size() << " (" << small << " for a small card)";
}

TEST(SelfTestOptions, BlockListTestWithoutArgumentsSucceeds)
{
    TempFolder folder;
    ToolResult run = RunQuarnIn(folder, {"-testuribl"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

std::string Base64Of(const std::string& bytes)
{
    char* encoded = nullptr;
    const int32_t length = Base64Encode(bytes.data(), static_cast<int32_t>(bytes.size()), &encoded, 1);
    std::string text(encoded, static_cast<size_t>(length));
    std::free(encoded);
    return text;
}

std::string MessageWithTNEF(const std::string& tnef)
{
    return "From: a@example.test\r\nTo: b@example.test\r\nSubject: Meeting\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\nSee the invitation.\r\n"
           "--b1\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
           "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"winmail.dat\"\r\n\r\n" +
           Base64Of(tnef) + "\r\n--b1--\r\n";
}

// The message-class test reads every message of "tnefstore": the TNEF
// attachment's subject and location come out, a cut-off stream and an
// unbalanced RTF file are read without harm, and a message without an
// attachment says so.
TEST(SelfTestOptions, ClassTestReadsTheTNEFOfEveryStoredMessage)
{
    TempFolder folder;
    const std::string tnef = TnefBuilder()
                                 .Text(0x0037, "Planning")
                                 .Text(0x1000, "Plain body")
                                 .Property(TnefBuilder::kBinary, 0x1009, kCompressedRtfSimple)
                                 .Text(0x8208, "Room 4", true)
                                 .Text(0x8238, "ann@example.test", true)
                                 .Build();
    folder.Write("tnefstore/m_1.twml", MessageFileBytes(MessageWithTNEF(tnef)));
    folder.Write("tnefstore/m_2.twml", MessageFileBytes(MessageWithTNEF(tnef.substr(0, tnef.size() / 2))));
    folder.Write("tnefstore/m_3.twml", MessageFileBytes("From: a@example.test\r\nSubject: Plain\r\n\r\nJust text\r\n"));
    folder.Write("testrtf.rtf", std::string(200, '{') + "\\rtf1 \\'zz unbalanced");

    ToolResult run = RunQuarnIn(folder, {"-testclasses"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("TNEF subject 'Planning', location 'Room 4', " +
                              std::to_string(kCompressedRtfSimpleText.size()) + " RTF bytes, 10 TNEF body bytes, " +
                              "16 attendee bytes\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("TNEF subject '', location '', 0 RTF bytes, 0 TNEF body bytes, 0 attendee bytes\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(" body bytes, no attachment\n"), std::string::npos) << run.output;

    TempFolder empty;
    EXPECT_EQ(RunQuarnIn(empty, {"-testclasses"}).exitCode, 1) << "no tnefstore folder";
}

// The antivirus process's engine loads the signatures below the working
// folder, scans the file and shows the answer, the virus name and the
// infected flag.
TEST(SelfTestOptions, AntivirusScanShowsTheEnginesVerdict)
{
    if (!HaveSigtool())
        GTEST_SKIP() << "sigtool (clamav) is not installed";
    struct Case {
        bool signatures;
        std::string file;
        int exitCode;
        std::vector<const char*> shownParts;
    };
    const std::vector<Case> cases = {
        {true, "samples/Quarn-Test-Eicar", 0, {"Antivirus Results:\n0=Quarn-Test-Eicar", "(1)\n"}},
        {true, "clean.txt", 0, {"Antivirus Results:\n0=(0)\n"}},
        {true, "absent.txt", 1, {"Antivirus Results:\n-1=(0)\n"}},
        {false, "clean.txt", 1, {"Could not initialize scanner"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempFolder folder;
        if (c.signatures) {
            ASSERT_FALSE(AddHashSignature(folder, "antivirus/db", "Quarn-Test-Eicar", EicarText()).empty());
        }
        folder.Write("clean.txt", "nothing to see\n");
        ToolResult run = RunQuarnIn(folder, {"-avscan", c.file});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        for (const char* part : c.shownParts)
            EXPECT_NE(run.output.find(part), std::string::npos) << run.output;
    }
}

}  // namespace
