/*
 * Checks CAntivirusEngine with a real ClamAV engine and a signature folder that sigtool fills for
 * one sample text. The tests take such a folder through its life: first load, scans of files and
 * archives, reload after a change, late arrival, installation and removal. A scan gives a verdict
 * only once Initialize or Update has loaded signatures. Two further tests cover the time at which
 * the update thread falls due and the text the scan tool shows.
 */
#include "mailcore/antivirus/antivirus_engine.h"
#include "core/logs/message_box.h"
#include "mailcore/antivirus/antivirus_result.h"
#include "mailcore/antivirus/antivirus_scan_tool.h"
#include "mailcore/antivirus/antivirus_update_thread.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/mailcore/antivirus_signatures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class AntivirusEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveSigtool())
            GTEST_SKIP() << "sigtool (clamav) is not installed";
        ASSERT_FALSE(AddHashSignature(folder, "db", "Quarn-Test-Eicar", EicarText()).empty());
    }

    // The defaults are values that no expectation here accepts, so a field that ScanFile left
    // alone fails the comparison instead of passing as 0.
    struct Verdict {
        int result = 99;
        int infected = -1;
        std::string virus;
    };
    Verdict Scan(CAntivirusEngine& engine, const std::string& path)
    {
        Verdict verdict;
        CStr reported;
        CStr virus;
        verdict.result = engine.ScanFile(path.c_str(), reported, &verdict.infected, virus);
        // The name may have null data when no virus was found, and a std::string must not be built
        // from a null pointer.
        verdict.virus = virus.data ? virus.data : "";
        return verdict;
    }

    TempFolder folder;
    LinesLog log{"antivirus", kLogDebug};
};

TEST_F(AntivirusEngineTest, FindsTheSignatureInPlainFilesAndArchivesAndPassesCleanOnes)
{
    CAntivirusEngine engine(folder.Path("db/"));
    ASSERT_EQ(kAvOk, engine.Initialize(&log));
    EXPECT_EQ(kAvOk, engine.Initialize(&log)) << "a second call changes nothing";
    // One signature after two calls of Initialize: the second call did not load the folder again
    // on top of the first.
    EXPECT_EQ(1u, engine.SignatureCount());

    const std::string eicar = folder.Write("mail/virus.com", EicarText());
    Verdict found = Scan(engine, eicar);
    EXPECT_EQ(kAvOk, found.result);
    EXPECT_EQ(1, found.infected);
    // The name is searched for and not compared whole, because the engine may add a suffix such as
    // .UNOFFICIAL to it.
    EXPECT_NE(std::string::npos, found.virus.find("Quarn-Test-Eicar")) << found.virus;

    Verdict clean = Scan(engine, folder.Write("mail/letter.txt", "Dear reader, nothing to see here.\n"));
    EXPECT_EQ(kAvOk, clean.result);
    EXPECT_EQ(0, clean.infected);
    EXPECT_EQ("", clean.virus);

    // Members of archives are scanned too.
    const std::string zip = folder.Path("mail/packed.zip");
    // The virus is the second member and lies in a subfolder, so the engine has to go on past a
    // harmless first member to find it.
    ToolResult packed = RunTool({"/usr/bin/python3", "-c",
                                 "import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                 "    z.writestr('readme.txt', 'hello')\n"
                                 "    z.writestr('inner/virus.com', sys.argv[2])\n",
                                 zip, EicarText()});
    ASSERT_EQ(0, packed.exitCode) << packed.output;
    Verdict archived = Scan(engine, zip);
    EXPECT_EQ(kAvOk, archived.result);
    EXPECT_EQ(1, archived.infected);

    EXPECT_EQ(kAvScanFailed, Scan(engine, folder.Path("mail/absent")).result);
}

TEST_F(AntivirusEngineTest, WithoutUsableSignaturesNothingIsScannedAndTheStatusSaysSo)
{
    std::filesystem::create_directories(folder.Path("empty"));
    // A folder that does not exist gives kAvNotAvailable, while one that exists but is empty gives
    // kAvEngineRefused. Both must end in the same state: not initialised, no scan, no update
    // thread.
    struct Case {
        std::string databaseFolder;
        int initialised;
    } cases[] = {
        {folder.Path("missing/"), kAvNotAvailable},
        {folder.Path("empty/"), kAvEngineRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.databaseFolder);
        CAntivirusEngine engine(c.databaseFolder);
        EXPECT_EQ(c.initialised, engine.Initialize(&log));
        EXPECT_FALSE(engine.IsInitialised());
        EXPECT_EQ(kAvNotInitialised, Scan(engine, folder.Write("x.com", EicarText())).result);
        EXPECT_EQ(nullptr, engine.UpdateThread()) << "no update thread before a first load";
        CStr xml;
        engine.GetInfoXML("", xml);
        EXPECT_STREQ("<antivirusinfo><vpsinfo engine=\"ClamAV\" status=\"Initialization Error\" version=\"Unknown\" "
                     "date=\"Unknown\" />\r\n<viruslist count=\"0\"/>\r\n</antivirusinfo>",
                     xml.data);
    }
    EXPECT_TRUE(log.Has("Failed to load plugins"));
}

TEST_F(AntivirusEngineTest, StatusShowsEngineVersionAndAFewSignaturesAsAwaitingUpdate)
{
    CAntivirusEngine engine(folder.Path("db/"));
    ASSERT_EQ(kAvOk, engine.Initialize(&log));
    CStr xml;
    // Text already in the buffer must survive: GetInfoXML appends its element, so the result
    // begins with <reply>.
    xml.AppendSz("<reply>");
    engine.GetInfoXML("", xml);
    const std::string text = xml.data;
    EXPECT_EQ(0u, text.find("<reply><antivirusinfo><vpsinfo engine=\"ClamAV\" status=\"Running\" version=\"1.")) << text;
    EXPECT_NE(std::string::npos, text.find("\" />\r\n<viruslist count=\"Awaiting initial update...\" />\r\n"
                                           "</antivirusinfo>"))
        << text;
}

TEST_F(AntivirusEngineTest, UpdateReloadsOnlyWhenTheSignatureFolderChanged)
{
    CAntivirusEngine engine(folder.Path("db/"));
    ASSERT_EQ(kAvOk, engine.Initialize(&log));
    const std::string second = folder.Write("mail/second.bin", "a second sample, not yet known\n");
    // The sample must be unknown at first, so that the hit at the end can only come from the
    // reload.
    EXPECT_EQ(0, Scan(engine, second).infected);

    // Update returns -1 here, with nothing to do, and again after the reload below, so it is the
    // log lines that tell the two cases apart.
    EXPECT_EQ(-1, engine.Update(nullptr));
    EXPECT_TRUE(log.Has("Antivirus is up to date."));
    EXPECT_FALSE(log.Has("Antivirus updated."));

    ASSERT_FALSE(AddHashSignature(folder, "db", "Quarn-Test-Second", "a second sample, not yet known\n").empty());
    EXPECT_EQ(-1, engine.Update(nullptr));
    EXPECT_TRUE(log.Has("Checking for antivirus updates..."));
    EXPECT_TRUE(log.Has("Antivirus updated."));
    EXPECT_EQ(2u, engine.SignatureCount());
    Verdict now = Scan(engine, second);
    EXPECT_EQ(1, now.infected);
    EXPECT_NE(std::string::npos, now.virus.find("Quarn-Test-Second"));
    // The reload must keep the old signature beside the new one, not replace it.
    EXPECT_EQ(1, Scan(engine, folder.Path("samples/Quarn-Test-Eicar")).infected);
}

TEST_F(AntivirusEngineTest, UpdateLoadsSignaturesThatArriveAfterAFailedStart)
{
    CAntivirusEngine engine(folder.Path("later/"));
    EXPECT_EQ(kAvNotAvailable, engine.Initialize(&log));
    // The target does not exist yet, so the copy creates the folder together with the signature
    // files in it.
    std::filesystem::copy(folder.Path("db"), folder.Path("later"));
    // Update does the first load itself after a failed start; no second Initialize is needed.
    engine.Update(nullptr);
    EXPECT_TRUE(engine.IsInitialised());
    EXPECT_EQ(1, Scan(engine, folder.Path("samples/Quarn-Test-Eicar")).infected);
}

TEST_F(AntivirusEngineTest, InstallPreparesAndUninstallRemovesTheSignatureFolder)
{
    const std::string where = folder.Path("install/antivirus/db/");
    CAntivirusEngine engine(where);
    LinesLog progress{"install", kLogDebug};
    EXPECT_EQ(0, engine.Install(&progress));
    EXPECT_TRUE(std::filesystem::is_directory(where));
    EXPECT_EQ((std::vector<std::string>{"Installing ClamAV...", "Installed ClamAV"}), progress.lines);
    // A file left in the folder shows that Uninstall removes the folder with its contents and not
    // just when it is empty.
    folder.Write("install/antivirus/db/old.hdb", "x");
    EXPECT_EQ(0, engine.Uninstall());
    EXPECT_FALSE(std::filesystem::exists(where));

    CAntivirusEngine nowhere("");
    EXPECT_EQ(-1, nowhere.Uninstall());
    EXPECT_EQ(-1, nowhere.Install(&progress));
    // A recognisable value: when no update time can be had, the caller's variable must stay as it
    // was.
    time_t unchanged = 42;
    EXPECT_EQ(kAvNoUpdateTime, nowhere.GetLastUpdateTime(&unchanged));
    EXPECT_EQ(42, unchanged);
}

TEST_F(AntivirusEngineTest, UpdateThreadSchedulesTheFirstUpdateShortlyAfterTheIntervalIsSet)
{
    CAntivirusEngine engine(folder.Path("db/"));
    CAntiVirusUpdateThread thread(&engine, &log, 3600);
    EXPECT_STREQ("CAntiVirusUpdateThread", thread.GetName());
    EXPECT_EQ(0, thread.LastUpdate()) << "nothing is updated before an interval is set";
    // The last update is set back so that the first one comes 180 seconds from now: 1000000 - 7200
    // + 180 = 992980, and 992980 + 7200 = 1000180.
    thread.SetInterval(7200, 1000000);
    EXPECT_EQ(7200, thread.Interval());
    EXPECT_EQ(1000000 - 7200 + 180, thread.LastUpdate());
    EXPECT_TRUE(log.Has("AV will update at 992980, currently 1000000, interval set at 7200"));
    // The last update stays at 992980 although the clock argument moved on; worked out afresh it
    // would be 2000000 - 600 + 180.
    thread.SetInterval(600, 2000000);
    EXPECT_EQ(600, thread.Interval());
    EXPECT_EQ(1000000 - 7200 + 180, thread.LastUpdate()) << "a set time only takes the new interval";
}

}  // namespace

namespace {

// Takes the place of the console and collects the shown text. Both question methods answer false,
// so the tool cannot wait for input.
class CapturedBoxes : public CBoxConsole {
public:
    bool CanAsk() override { return false; }
    void Show(int, const std::string& text) override { shown += text; }
    bool ReadAnswer(std::string&) override { return false; }
    std::string shown;
};

TEST_F(AntivirusEngineTest, ScanToolShowsTheAnswerVirusAndInfectedFlag)
{
    // The box reads result=virus(infected). A hit gives 0=Quarn-Test-Eicar and (1), looked for
    // apart because a suffix may stand between them; a clean file gives 0=(0) and a missing one
    // -1=(0).
    struct Case {
        std::string databaseFolder;
        std::string file;
        int result;
        std::vector<std::string> shownParts;
    } cases[] = {
        {folder.Path("db/"), folder.Path("samples/Quarn-Test-Eicar"), kAvOk,
         {"Antivirus Results:\n0=Quarn-Test-Eicar", "(1)"}},
        {folder.Path("db/"), folder.Write("clean.txt", "clean"), kAvOk,
         {"Antivirus Results:\n0=(0)"}},
        {folder.Path("db/"), folder.Path("absent"), kAvScanFailed, {"Antivirus Results:\n-1=(0)"}},
        {folder.Path("none/"), folder.Path("clean.txt"), kAvNotAvailable,
         {"Could not initialize scanner"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CapturedBoxes boxes;
        // The former console is put back before boxes goes out of scope, otherwise a later box
        // would go to a destroyed object.
        CBoxConsole* before = SetBoxConsole(&boxes);
        CAntivirusEngine engine(c.databaseFolder);
        // The engine is passed in without Initialize because the tool does that itself, which is
        // how the last case gets its kAvNotAvailable.
        EXPECT_EQ(c.result, RunAntivirusScanTool(engine, &log, c.file.c_str()));
        SetBoxConsole(before);
        for (const std::string& part : c.shownParts)
            EXPECT_NE(std::string::npos, boxes.shown.find(part)) << boxes.shown;
    }
}

}  // namespace
