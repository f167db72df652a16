// The command-line tools of the real program: what it prints, what it does
// to files, and the exit code scripts rely on.
#include "foundation/codecs/checksum.h"
#include "foundation/codecs/compressed_str.h"
#include "foundation/images/image.h"
#include "foundation/images/image_probe.h"
#include "tests/support/temp_folder.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <tuple>

namespace {

TEST(CommandLineProgram, VersionPrintsMakerProductVersionAndBuild)
{
    TempFolder folder;
    ProgramRun run = RunQuarn({"-version"}, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.error;
    EXPECT_EQ(run.output, std::string(kQuarnVersionLine));
}

TEST(CommandLineProgram, CompressedFileRoundTrip)
{
    // The program runs with this folder as its working folder, so relative names in its arguments
    // refer to files here.
    TempFolder folder;
    const std::string text = "Line one\r\nLine two, repeated, repeated, repeated\r\n";
    folder.Write("data.txt", text);

    ASSERT_EQ(RunQuarn({"-compressfile", "data.txt"}, folder.Path()).exitCode, 0);
    std::string compressed = folder.Read("data.txt");
    // A compressed file begins with these eight characters. Finding them under the old name shows
    // that the tool replaces the file in place.
    EXPECT_EQ(compressed.compare(0, 8, "191605D2"), 0);

    ASSERT_EQ(RunQuarn({"-appendtocompressed", "data.txt", "Line three"}, folder.Path()).exitCode, 0);
    EXPECT_EQ(folder.Read("data.txt").compare(0, 8, "191605D2"), 0);

    ASSERT_EQ(RunQuarn({"-decompressfile", "data.txt"}, folder.Path()).exitCode, 0);
    // The appended line gets its own line ending, although the argument had none.
    EXPECT_EQ(folder.Read("data.txt"), text + "Line three\r\n");
}

// An already compressed file is not compressed again; the checksum of the
// compressed text follows it.
TEST(CommandLineProgram, ChecksumOptionsAppendTheChecksumOfTheCompressedText)
{
    struct Case {
        const char* option;
        const char* tag;
        // Both checksum functions take the length first and return 32 bits, so one pointer type
        // serves either of them.
        uint32_t (*checksum)(int32_t, const void*);
    };
    for (const Case& c : {Case{"-crc", "CRC1x", Crc32}, Case{"-checksum", "CRC0x", Crc16}}) {
        SCOPED_TRACE(c.option);
        TempFolder folder;
        CCompressedStr packed;
        packed.AppendSz("Some text that is compressed already, already, already.");
        // The text is compressed here and not by the program, so the tool meets a file that is
        // already compressed on its first run.
        ASSERT_EQ(packed.Compress(1, -1, 0, nullptr), 0);
        const std::string before(packed.data, packed.length);
        folder.Write("packed.dat", before);

        ASSERT_EQ(RunQuarn({"-compressfile", "packed.dat", c.option}, folder.Path()).exitCode, 0);
        std::string after = folder.Read("packed.dat");
        // The old bytes must still be the front of the file before the rest can be taken as the
        // suffix.
        ASSERT_EQ(after.compare(0, before.size(), before), 0) << "compressed twice";
        std::string suffix = after.substr(before.size());
        const std::regex form(std::string(c.tag) + "[0-9a-f]{4,8}");
        EXPECT_TRUE(std::regex_match(suffix, form)) << suffix;
        char expected[16];
        // The value is padded to four digits and no further: 0x2f is written as "002f", while a
        // 32-bit checksum may take up to eight. That is why the pattern above allows four to
        // eight.
        snprintf(expected, sizeof expected, "%04x", c.checksum(packed.length, packed.data));
        // Both tags are five characters long, so the digits start at index 5.
        EXPECT_EQ(suffix.substr(5), expected);
    }
}

TEST(CommandLineProgram, FailedToolsEndWithNonZeroExitCode)
{
    TempFolder folder;
    folder.Write("plain.txt", "not compressed");
    // The rows cover a missing file, a file in the wrong form, a missing argument and unusable
    // input. The PowerShell query fails because this folder has no registry file naming a shell;
    // the next test supplies one.
    const std::vector<std::vector<std::string>> failing = {
        {"-decompressfile", "missing.txt"},
        {"-decompressfile", "plain.txt"},
        {"-compressfile", "missing.txt"},
        {"-compressfile"},
        {"-appendtocompressed", "plain.txt", "line"},
        {"-decrypt", "not a cipher text"},
        {"-ui"},
        {"-powershellpresent"},
    };
    for (const auto& arguments : failing) {
        SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
        EXPECT_EQ(RunQuarn(arguments, folder.Path()).exitCode, 1);
    }
    // A tool that refuses a file must leave its content alone.
    EXPECT_EQ(folder.Read("plain.txt"), "not compressed");
}

// The Exchange shell tools against a stand-in "powershell" that the
// registry names: a receive connector with the tool's defaults and the
// options given, and the refusals without a sub-command or without Exchange.
TEST(CommandLineProgram, PowerShellToolsRunTheShellTheRegistryNames)
{
    TempFolder folder;
    std::string shell = folder.Write("bin/powershell", "#!/bin/sh\ncat ps.ps1 >> scripts.txt\necho connector made\n");
    chmod(shell.c_str(), 0700);
    const std::string engine = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine]\n"
                               "\"PowerShellVersion\"=\"2.0\"\n\"ApplicationBase\"=\"" + folder.Path("bin") + "\"\n";
    folder.Write("data/registry.reg", engine);
    EXPECT_EQ(RunQuarn({"-powershellpresent"}, folder.Path()).exitCode, 0);
    EXPECT_EQ(RunQuarn({"-powershell", "recvconnector"}, folder.Path()).exitCode, 1) << "no Exchange";
    // The file is written anew with both keys, since the shell's entry is still needed next to the
    // Exchange one.
    folder.Write("data/registry.reg", engine + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Exchange\\v8.0\\Setup]\n"
                                               "\"MsiProductMajor\"=dword:00000008\n\"MsiInstallPath\"=\"" +
                                               folder.Path("exchange") + "\"\n");
    EXPECT_EQ(RunQuarn({"-powershell"}, folder.Path()).exitCode, 1) << "no sub-command";
    ProgramRun run = RunQuarn({"-powershell", "recvconnector", "-name", "Quarn's", "-port", "2525"}, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
    EXPECT_EQ(folder.Read("scripts.txt"),
              "New-ReceiveConnector -Name 'Quarn''s' -usage Custom -Bindings '127.0.0.1:2525' -RemoteIPRanges "
              "'127.0.0.1' -permissiongroups AnonymousUsers\nGet-ReceiveConnector 'Quarn''s' | Add-ADPermission "
              "-User \"NT AUTHORITY\\ANONYMOUS LOGON\" -ExtendedRights \"ms-Exch-SMTP-Accept-Any-Recipient\"\n");
    EXPECT_FALSE(folder.Exists("ps.ps1"));
}

TEST(CommandLineProgram, DiskUsageOfTheFolder)
{
    TempFolder folder;
    ProgramRun run = RunQuarn({"-du", "."}, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.error;
    // Four figures are expected, the last with a fraction made of zeros only. The third and fourth
    // are captured to be compared.
    const std::regex line("Disk Usage: [0-9]+ [0-9]+ ([0-9]+) ([0-9]+)\\.0+\n");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(run.output, parts, line)) << run.output;
    EXPECT_EQ(parts[1], parts[2]) << "the available figure twice";
}

// The pages of the administration guide come from the descriptor beside
// the program's configuration.
TEST(CommandLineProgram, GenerateHtmlWritesTheGuideFromTheDescriptor)
{
    TempFolder folder;
    // The copy gets the name under which the program looks for its descriptor in the working
    // folder.
    std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
    ProgramRun run = RunQuarn({"-generatehtml"}, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.error;
    EXPECT_NE(folder.Read("hlp/config-index.html").find("config-Administrator.html"), std::string::npos);
    EXPECT_TRUE(folder.Exists("hlp/admin-index.html"));

    // A separate folder is needed, because the first one now holds a descriptor.
    TempFolder empty;
    EXPECT_EQ(RunQuarn({"-generatehtml"}, empty.Path()).exitCode, 1) << "no descriptor";
}

// The help is made in a folder whose service runs: the tools read its
// configuration and take none of what the service holds, neither its port
// nor its files (the configuration, a save's temporary file).
TEST(CommandLineProgram, GenerateHtmlBesideARunningServiceLeavesItsPortAndFiles)
{
    CServerSocket service;
    // The socket listens for the whole test, so the port named in the configuration is really
    // taken while the tools run.
    const int port = ListenLoopback(service);
    ASSERT_NE(port, 0);
    const std::string settings = "[Service]\r\nPort=" + std::to_string(port) + "\r\n";
    const char* const save = "qj0000000100000001.tmp";
    // The flag says whether a help project file is expected; only the second option writes one.
    for (auto [option, project] : {std::pair{"-generatehtml", false}, std::pair{"-generatehtmlhelp", true}}) {
        SCOPED_TRACE(option);
        // Each option gets its own folder, so pages or a project file from the other run cannot
        // affect the checks.
        TempFolder folder;
        std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
        folder.Write("quarn.cfg", settings);
        folder.Write(save, settings);
        ProgramRun run = RunQuarn({option}, folder.Path());
        EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
        EXPECT_NE(folder.Read("hlp/config-index.html").find("config-Service.html"), std::string::npos);
        EXPECT_EQ(folder.Exists("hlp/quarn.hhp"), project);
        // The configuration must come back byte for byte, so even rewriting it with the same
        // settings in another form would fail.
        EXPECT_EQ(folder.Read("quarn.cfg"), settings);
        EXPECT_TRUE(folder.Exists(save)) << "the service's save in progress";
    }
}

// Thumbnails keep the proportions; a GIF's thumbnail is a PNG.
TEST(CommandLineProgram, ResizeImagesWritesThumbnailsOfEveryImage)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.Path("icons"));
    // One image is twice as wide as high and one is square, so the scaling of both sides can be
    // told apart.
    for (auto [name, width, height] : {std::tuple{"wide.gif", 64, 32}, std::tuple{"square.png", 40, 40}}) {
        CImage image;
        ASSERT_EQ(image.Create(width, height), 0);
        ASSERT_EQ(image.Save(folder.Path(std::string("icons/") + name).c_str()), 0);
    }
    folder.Write("icons/notes.txt", "not an image");

    // The target is a nested folder that does not exist yet, so the tool has to create it.
    ProgramRun run = RunQuarn({"-resizeimages", "icons", "small/icons", "16"}, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.error;
    // The longer side becomes 16 and the other follows in proportion: 64 by 32 shrinks to 16 by 8,
    // and 40 by 40 to 16 by 16. The GIF is looked up under a .png name.
    for (auto [name, width, height] : {std::tuple{"wide.png", 16, 8}, std::tuple{"square.png", 16, 16}}) {
        SCOPED_TRACE(name);
        std::string data = folder.Read(std::string("small/icons/") + name);
        int32_t type = 0;
        int32_t w = 0;
        int32_t h = 0;
        // The type is read from the file's bytes and not from its name, and the size is then read
        // according to that type.
        ASSERT_EQ(DetectImageType(data.size(), data.data(), &type), 0);
        ASSERT_EQ(GetImageSize(type, data.size(), data.data(), &w, &h), 0);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(width, height));
    }
    EXPECT_FALSE(folder.Exists("small/icons/notes.txt"));
    EXPECT_EQ(RunQuarn({"-resizeimages", "icons"}, folder.Path()).exitCode, 1) << "no target folder";
}

TEST(CommandLineProgram, CertificateToolsLogTheirClosingLine)
{
    TempFolder folder;
    // Both options run in the same folder and share one log, so the option's name in the closing
    // line is what tells the two runs apart.
    for (const char* option : {"-createcert", "-requestcert"}) {
        SCOPED_TRACE(option);
        ProgramRun run = RunQuarn({option}, folder.Path());
        EXPECT_EQ(run.exitCode, 0) << run.error;
        EXPECT_NE(folder.Read(kQuarnLog)
                      .find(std::string("Command line option '") + option + "' executed, application exited."),
                  std::string::npos);
    }
    EXPECT_TRUE(folder.Exists("SelfSigned.cer"));
}

TEST(CommandLineProgram, MXLookupWithoutDomainPrintsUsage)
{
    TempFolder folder;
    ProgramRun run = RunQuarn({"-mxlookup"}, folder.Path());
    // The usage text goes to the standard output, but the exit code still reports failure to a
    // script.
    EXPECT_EQ(run.output, "Usage: -mxlookup <hostname>\n");
    EXPECT_EQ(run.exitCode, 1);
}

// A named proxy type (any case) is the only one tried; the log tells which.
TEST(CommandLineProgram, ProxyTestOfOneTypeTriesOnlyThatType)
{
    TempFolder folder;
    // The type is given in lower case while the log writes 'CERN', which shows that case is
    // ignored. The target is port 1 on the local machine, so the test needs no outside network.
    ProgramRun run = RunQuarn({"-testproxy", "-type", "cern", "-url", "http://127.0.0.1:1/", "-pass", "s3cret"},
                              folder.Path());
    EXPECT_EQ(run.exitCode, 1) << "the request cannot succeed";
    std::string log = folder.Read(kQuarnLog);
    EXPECT_NE(log.find("-testproxy commandline option called"), std::string::npos) << log;
    EXPECT_NE(log.find("Testing proxy settings against 'http://127.0.0.1:1/' (no user specified with -user "
                       "option) (password specified with -pass option)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("for all types"), std::string::npos);
    // One type is tried in two forms, raw and IE compatible, and a failure of the first does not
    // prevent the second.
    EXPECT_NE(log.find("Testing type 'CERN'  (raw)  - Failed."), std::string::npos) << log;
    EXPECT_NE(log.find("Testing type 'CERN' (IE compatible) - Failed."), std::string::npos) << log;
    // The names are searched with their quotes, as the log writes a tested type, so the same words
    // elsewhere in the log do not count.
    for (const char* other : {"'Direct'", "'Preconfig'", "'SOCKS'", "'NTLM'"})
        EXPECT_EQ(log.find(other), std::string::npos) << other;
    // The log may say that a password was given, as checked above, but must not contain its value.
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << "the password is never logged";
}

}  // namespace
