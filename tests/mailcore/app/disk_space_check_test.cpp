// The disk-space alert: low volumes found through a fake volume query, one
// alert per low-space episode, each volume examined once per check, and the
// alert message as python3's email package reads it.
#include "mailcore/app/disk_space_check.h"

#include "tests/support/mailcore/process_flow.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Sizes are in kilobytes, so 1048576 is one gigabyte and one percent of this volume is about 102
// MB.
constexpr uint64_t kTotalKB = 10ull * 1048576;  // a 10 GB volume

// Stores over a processor whose administrators are a@local.org (and more
// when the settings say so); the volumes come from a table keyed by the
// store folder's name, all on one device unless the table splits them.
class DiskSpaceCheckTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(flow.SetUp("")); }

    // Every store on one volume with availableKB free.
    void OneVolume(uint64_t availableKB)
    {
        // The shared device number is what makes all the stores one volume. Each query is recorded
        // before it is answered, and the list is not cleared when another query is installed, so
        // its counts run over the whole test.
        check.SetVolumeQuery([this, availableKB](const char* folder, DiskVolume& volume) {
            queried.push_back(folder);
            volume.device = 7;
            volume.name = "/srv";
            volume.totalKB = kTotalKB;
            volume.availableKB = availableKB;
            return true;
        });
    }

    // The processor configured again with these administrators.
    void Administrators(const std::string& list)
    {
        // The text replaces the whole configuration, so the store folders have to be given again
        // beside the administrators. LoadText signals success with 0, Configure with 1.
        const std::string text = "[SMTPServer]\nDomains=local.org\n[Administrator]\nEmailAddressList=" + list +
                                 "\n" + MailStoreFolderSettings(flow.folder);
        ASSERT_EQ(flow.config.LoadText(text.c_str()), 0);
        ASSERT_EQ(flow.processor->Configure(&flow.config, flow.descriptor.root, 0), 1);
    }

    // Successive calls use the same check object and log, so whether an alert was already sent
    // carries over from one call to the next, and log lines add up.
    DiskCheckResult Run()
    {
        return check.Check(*flow.stores, flow.processor.get(), &flow.Store(CMailStores::kProcess), "Quarn",
                           "application", &log);
    }

    size_t LowLines() const
    {
        // Finding the text at position 0 makes this a prefix test.
        return static_cast<size_t>(std::count_if(log.lines.begin(), log.lines.end(), [](const std::string& line) {
            return line.rfind("Error disk space too low: ", 0) == 0;
        }));
    }

    ProcessFlow flow;
    CDiskSpaceCheck check;
    LinesLog log{"app", kLogDebug};
    std::vector<std::string> queried;
};

}  // namespace

TEST_F(DiskSpaceCheckTest, ThresholdsInMegabytesAndPercentDecideALowVolume)
{
    // Both limits are strict and percentages are rounded down. With 100 MB free, 102400 * 100 /
    // 10485760 gives 0, which is below 5 but not below 0, so the second case is low and the third
    // is not. One kilobyte less is 102399 KB, reported as 99MB and below the 100 MB minimum. Two
    // gigabytes are exactly 20%, low against 25 but not against 20. A minimum of 0 switches its
    // test off, even with nothing free.
    struct Case {
        uint64_t minimumMB, minimumPercent, availableKB;
        bool low;
        const char* line;
    } cases[] = {
        {100, 5, 2 * 1048576, false, nullptr},          // 2 GB free, 20%
        {100, 5, 100 * 1024, true, "100MB remains (0% of 10GB)"},  // 100 MB is not below 100 MB, 0% is below 5%
        {100, 0, 100 * 1024, false, nullptr},
        {100, 0, 100 * 1024 - 1, true, "99MB remains (0% of 10GB)"},
        {0, 25, 2 * 1048576, true, "2GB remains (20% of 10GB)"},
        {0, 20, 2 * 1048576, false, nullptr},
        {0, 0, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.availableKB);
        log.lines.clear();
        // Assigning a new object also discards the volume query and the minimums, so both are set
        // again after this line.
        check = CDiskSpaceCheck();
        // SetMinimums takes kilobytes, so the table's 100 MB is passed as 102400.
        check.SetMinimums(c.minimumMB * 1024, c.minimumPercent);
        OneVolume(c.availableKB);
        // An empty list means that no volume counts as examined yet, so the result depends on this
        // case alone.
        std::vector<uint64_t> seen;
        std::string text;
        check.CheckStoreSpace("emailin", seen, text, &log);
        // The store is given by a relative name, but both the volume query and the message are
        // expected to use its absolute path.
        const std::string absolute = (std::filesystem::current_path() / "emailin").string();
        if (!c.low) {
            EXPECT_EQ(text, "");
            EXPECT_TRUE(log.lines.empty());
            continue;
        }
        const std::string line =
            std::string("Error disk space too low: ") + c.line + " on /srv for '" + absolute + "'";
        // The alert text ends its line with CRLF, while the log receives the same line without it.
        EXPECT_EQ(text, line + "\r\n");
        EXPECT_EQ(log.lines, std::vector<std::string>{line});
        EXPECT_EQ(queried.back(), absolute);
    }
}

TEST_F(DiskSpaceCheckTest, OneAlertPerLowEpisodeAndVolumesExaminedOnce)
{
    check.SetMinimums(100 * 1024, 5);
    // One megabyte free is below both minimums, so the first run sends the alert and the next two
    // report it as pending without queueing another message.
    OneVolume(1024);
    EXPECT_EQ(Run(), kDiskAlertSent);
    EXPECT_EQ(Run(), kDiskAlertPending);
    EXPECT_EQ(Run(), kDiskAlertPending);
    // Nine stores on one volume: each check logs it once, all three checks
    // send one message.
    EXPECT_EQ(LowLines(), 3u);
    EXPECT_EQ(queried.size(), 27u);  // every store is asked, only the first is examined
    EXPECT_EQ(flow.Queue().size(), 1u);

    // Two gigabytes are 20% of the volume and end the episode, which clears the sent state. The
    // next shortage therefore sends a second message, and the first is still in the queue, hence
    // two.
    OneVolume(2 * 1048576);
    EXPECT_EQ(Run(), kDiskSpaceOk);
    EXPECT_FALSE(check.AlertSent());
    OneVolume(1024);
    EXPECT_EQ(Run(), kDiskAlertSent);
    EXPECT_EQ(flow.Queue().size(), 2u);
}

TEST_F(DiskSpaceCheckTest, EachLowVolumeIsNamedOnceInTheAlert)
{
    // Recv, In and Process on a low volume, the rest on a healthy one; a
    // store whose volume cannot be examined is passed over.
    check.SetMinimums(100 * 1024, 5);
    check.SetVolumeQuery([](const char* folder, DiskVolume& volume) {
        const std::string path = folder;
        // Returning false stands for a volume that cannot be examined. The check has to go on with
        // the other stores and must not treat this as low space.
        if (path.find("Retry") != std::string::npos)
            return false;
        const bool low = path.find("Receiving") != std::string::npos || path.find("Incoming") != std::string::npos ||
                         path.find("Processing") != std::string::npos;
        volume.device = low ? 1 : 2;
        volume.name = low ? "/low" : "/high";
        volume.totalKB = kTotalKB;
        // The low volume has 50 MB free, under both the 100 MB and the 5% minimum; the healthy one
        // has 5 GB, or 50%.
        volume.availableKB = low ? 50 * 1024 : kTotalKB / 2;
        return true;
    });
    EXPECT_EQ(Run(), kDiskAlertSent);
    // Three stores share device 1 but produce one line, and it carries the folder of the first one
    // examined, Receiving.
    ASSERT_EQ(LowLines(), 1u);
    EXPECT_NE(log.lines[0].find("50MB remains (0% of 10GB) on /low for '"), std::string::npos);
    EXPECT_NE(log.lines[0].find("/Receiving/'"), std::string::npos);
}

TEST_F(DiskSpaceCheckTest, WithoutAdministratorsEveryCheckLogsAndNothingIsSent)
{
    Administrators("");
    check.SetMinimums(100 * 1024, 5);
    OneVolume(1024);
    // With nobody to write to, no alert is marked as sent, so the second and third runs do not
    // turn into kDiskAlertPending. Each run logs the reason again, which gives the count of 3
    // below.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Run(), kDiskAlertNoAdmin);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(),
                         "No admin email addresses defined cannot send email disk space alert"),
              3);
    EXPECT_TRUE(flow.Queue().empty());
}

TEST_F(DiskSpaceCheckTest, TheAlertMessageAsAMailReaderSeesIt)
{
    // The first address serves as sender and To, and the second goes to Cc, but both are envelope
    // recipients.
    Administrators("a@local.org, b@local.org");
    check.SetMinimums(100 * 1024, 5);
    OneVolume(1024);
    ASSERT_EQ(Run(), kDiskAlertSent);
    std::map<std::string, QueuedEmail> queue = flow.Queue();
    ASSERT_EQ(queue.size(), 1u);
    const QueuedEmail& alert = queue.begin()->second;
    EXPECT_EQ(alert.systype, "diskalert");
    EXPECT_EQ(alert.sender, "a@local.org");
    EXPECT_EQ(alert.recipients, (std::vector<std::string>{"a@local.org", "b@local.org"}));

    // Python's parser gives an independent reading of the message, and a defect count of zero
    // means that it found the structure well formed.
    std::vector<PythonRead> read = flow.ReadWithPython({alert.raw});
    ASSERT_EQ(read.size(), 1u);
    const PythonRead& mail = read[0];
    EXPECT_EQ(mail.defects, 0);
    auto header = [&mail](const std::string& name) { return mail.Header(name); };
    EXPECT_EQ(header("Subject"), "Quarn Alert: Disk space has reached mimimum limit on one of more device.");
    // These headers hold a display name and an address separated by a bar. An administrator has no
    // display name, so the value begins with the bar.
    EXPECT_EQ(header("From-address"), "Quarn|a@local.org");
    EXPECT_EQ(header("MIME-Version"), "1.0");
    EXPECT_EQ(header("To-address"), "|a@local.org");
    EXPECT_EQ(header("Cc-address"), "|b@local.org");
    EXPECT_EQ(header("Auto-Submitted"), "auto-generated");
    EXPECT_EQ(header("X-TWK-AutoGenerated"), "application");
    EXPECT_EQ(header("X-TWK-Type"), "DiskAlert");
    // The date changes from run to run, so the test asks only that the header is present.
    EXPECT_NE(header("Date"), "<none>");
    const std::string dashes(62, '-');
    // There must be exactly one line, because the expected body is built from it: the alert
    // repeats the logged text word for word.
    ASSERT_EQ(log.lines.size(), 1u);
    const std::string body = "This is an automatic notification from your installation of Quarn.\r\n\r\n" +
                             dashes + "\r\n\r\n" + log.lines[0] + "\r\n" + dashes + "\r\n\r\n";
    // The blank line in front ties the match to the end of a header block, so the body has to
    // begin with exactly this text.
    EXPECT_NE(alert.raw.find("\r\n\r\n" + body), std::string::npos) << alert.raw;
    std::string lineFeeds = body;
    // The parsed text is compared with plain line feeds, so the carriage returns are taken out
    // first. Only the beginning is compared, which leaves room for text after the body.
    std::erase(lineFeeds, '\r');
    EXPECT_EQ(mail.plain.substr(0, lineFeeds.size()), lineFeeds);
}

TEST_F(DiskSpaceCheckTest, TheRealQueryNamesTheMountPointOfTheFolder)
{
    const std::string path = flow.folder.Path("Incoming");
    DiskVolume volume;
    ASSERT_TRUE(CDiskSpaceCheck::QueryVolume(path.c_str(), volume));
    // The stat call supplies the expected device number independently of the query under test.
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(volume.device, static_cast<uint64_t>(info.st_dev));
    EXPECT_GT(volume.totalKB, 0u);
    EXPECT_LE(volume.availableKB, volume.totalKB);
    // The mount point has to be a leading part of the folder's path, and the stat below confirms
    // that it lies on the same device as the folder.
    EXPECT_EQ(path.rfind(volume.name, 0), 0u) << volume.name << " holds " << path;
    struct stat mount {};
    ASSERT_EQ(stat(volume.name.c_str(), &mount), 0);
    EXPECT_EQ(mount.st_dev, info.st_dev);
    // A folder that does not exist makes the query return false, the same answer the fake query
    // gives above for the Retry store.
    EXPECT_FALSE(CDiskSpaceCheck::QueryVolume(flow.folder.Path("missing").c_str(), volume));
}
