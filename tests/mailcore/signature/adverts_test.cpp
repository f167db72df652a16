// The adverts process: the advert file fetched over HTTPS from nginx on
// loopback through the file-cache updater (nothing registered without a
// host, the server's certificate checked unless the endpoint says not), its
// entries split as the file writes them, and the advert added to the plain
// and HTML bodies of outbound mail but never to replies.
#include "mailcore/signature/adverts.h"

#include "foundation/codecs/checksum.h"
#include "net/http_cached_file.h"
#include "net/http_file_cache_updater.h"
#include "tests/support/net/test_certificate.h"
#include "tests/support/mailcore/process_flow.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The file with the CRC-32 trailer the updater checks.
std::string WithChecksum(const std::string& text)
{
    // The low 16 bits of the checksum are padded to four hex digits, so a CRC-32 of 0x123400AB
    // ends the file with CRC1x00AB. That makes nine characters and the terminator, which fit the
    // buffer.
    char trailer[16];
    std::snprintf(trailer, sizeof trailer, "CRC1x%04X", Crc32(static_cast<int32_t>(text.size()), text.data()) & 0xFFFF);
    return text + trailer;
}

TEST(Adverts, TheAdvertFileComesOverHttpsFromTheConfiguredHostOnly)
{
    if (!ProgramAvailable("/usr/sbin/nginx"))
        GTEST_SKIP() << "nginx is not installed";
    TempFolder folder;
    ASSERT_EQ(MakeTestCertificate(folder, "ads").exitCode, 0);
    // The folder below www mirrors the path under which the advert file is requested, as nginx
    // maps the request path onto its root.
    std::filesystem::create_directories(folder.Path("www/advertupdates"));
    std::filesystem::create_directories(folder.Path("temp"));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server starts.
    std::ofstream(folder.Path("www/advertupdates/ad.dat"), std::ios::binary)
        << WithChecksum("Buy \"one, two\" now\r\nSecond advert,Third\r\n\r\n");
    const int port = FreeLoopbackPort();
    const std::string conf = folder.Path("nginx.conf");
    // With daemon and master process off, nginx stays one foreground process, which is the one
    // that was started and can be stopped directly. Its pid file, log, temporary files and
    // certificate are all placed in the test's folder.
    std::ofstream(conf) << "daemon off;\nmaster_process off;\npid " << folder.Path("nginx.pid")
                        << ";\nerror_log " << folder.Path("error.log") << " warn;\nevents { worker_connections 16; }\n"
                        << "http {\n access_log off;\n client_body_temp_path " << folder.Path("temp") << ";\n"
                        << " server {\n  listen 127.0.0.1:" << port << " ssl;\n  ssl_certificate "
                        << folder.Path("certs/ads.pem") << ";\n  ssl_certificate_key " << folder.Path("certs/ads.key")
                        << ";\n  root " << folder.Path("www") << ";\n }\n}\n";
    ServerProcess nginx;
    std::string error;
    ASSERT_TRUE(nginx.Start({"/usr/sbin/nginx", "-e", folder.Path("error.log"), "-c", conf}, port, 10000, error)) << error;

    ProcessFlow flow;
    // The section is there but names no host. Configure still succeeds with 1; it just registers
    // no file with the updater.
    ASSERT_TRUE(flow.SetUp("[Advert]\n"));
    CAdverts adverts;
    adverts.localPath = folder.Path("data/ad.dat");
    adverts.cachePath = folder.Path("data/cache/ad.dat");
    CHTTPFileCacheUpdater updater;
    adverts.SetFileCacheUpdater(&updater);
    ASSERT_EQ(adverts.Configure(&flow.config, flow.descriptor.root, 0), 1);
    // No host, nothing fetched.
    EXPECT_EQ(updater.FileCount(), 0);
    EXPECT_EQ(adverts.GetCachedFile(), nullptr);

    // The host appears only now, port included, and a second Configure on the same object is what
    // registers the file.
    ASSERT_TRUE(flow.Reload("[Advert]\nHost=127.0.0.1:" + std::to_string(port) + "\n"));
    ASSERT_EQ(adverts.Configure(&flow.config, flow.descriptor.root, 0), 1);
    ASSERT_EQ(updater.FileCount(), 1);
    CHTTPCachedFile* file = adverts.GetCachedFile();
    ASSERT_NE(file, nullptr);
    // The throwaway certificate is nobody's: checked, it is refused.
    EXPECT_EQ(file->Check(), kCacheRequestFailed);
    // A refused download must leave the list empty instead of filling it with unverified text.
    EXPECT_TRUE(adverts.Adverts().empty());
    file->client->endpoint.SetVerifyPeer(0);
    // Clearing the time of the last check makes the file due again, so the next Check goes back to
    // the server.
    file->lastCheck = 0;
    ASSERT_EQ(file->Check(), kCacheChecked);
    // The downloaded file becomes the advert list through another Configure.
    ASSERT_EQ(adverts.Configure(&flow.config, flow.descriptor.root, 0), 1);
    // Commas and line ends separate entries, except that a comma inside double quotes belongs to
    // its entry and the quotes themselves are dropped: Buy "one, two" now stays one entry. Neither
    // the blank line nor the checksum trailer shows up as an entry.
    EXPECT_EQ(adverts.Adverts(), (std::vector<std::string>{"Buy one, two now", "Second advert", "Third"}));
}

// With an advert list the default text is not used: each message gets one
// entry, and the entries are drawn at random (twenty draws of three entries
// all alike would happen once in a few hundred million runs).
TEST(Adverts, EachMessageGetsOneEntryOfTheListAtRandom)
{
    ProcessFlow flow;
    // The default text is switched on deliberately, so that its absence from the mails below shows
    // that the list takes precedence.
    ASSERT_TRUE(flow.SetUp("[Advert]\nEnableDefaultInsert=1\nDefaultInsert=Default text\n"));
    auto process = std::make_unique<CAdverts>();
    // The path is set before the process is moved into the flow. The file is put there directly,
    // without a host or a checksum trailer, so no download is involved.
    process->localPath = flow.folder.Path("ad.dat");
    std::ofstream(process->localPath, std::ios::binary) << "First advert\r\nSecond advert,Third advert\r\n";
    flow.Add(std::move(process));
    for (int i = 0; i < 20; ++i)
        flow.PutIn("m" + std::to_string(i), "From: ann@local.org\r\nTo: bob@remote.org\r\nSubject: news\r\n\r\nHi.\r\n",
                   "ann@local.org", {"bob@remote.org"});
    flow.Run();
    std::set<std::string> seen;
    auto queue = flow.Queue();
    ASSERT_EQ(queue.size(), 20u);
    for (const auto& [name, email] : queue) {
        SCOPED_TRACE(name);
        int entries = 0;
        // Searching for the body's end, a blank line and then the entry checks the place as well
        // as the text. No entry is the beginning of another, so one advert can't be counted twice.
        for (const char* entry : {"First advert", "Second advert", "Third advert"})
            if (email.raw.find(std::string("Hi.\r\n\r\n") + entry) != std::string::npos) {
                ++entries;
                seen.insert(entry);
            }
        EXPECT_EQ(entries, 1) << email.raw;
        EXPECT_EQ(email.raw.find("Default text"), std::string::npos);
    }
    EXPECT_GT(seen.size(), 1u);
}

TEST(Adverts, TheAdvertGoesIntoPlainAndHtmlBodiesButNotIntoReplies)
{
    ProcessFlow flow;
    // The tab in the text shows how the two formats differ: the plain body keeps it, the HTML body
    // gets four non-breaking spaces.
    ASSERT_TRUE(flow.SetUp("[Advert]\nEnableDefaultInsert=1\nDefaultInsert=Visit us\tsoon\n"));
    // The adverts answer the component value query with 1, as built.
    EXPECT_EQ(flow.Add(std::make_unique<CAdverts>())->GetState(), 1);
    // Extra headers must bring their own line ends, since the blank line before the body is all
    // that is added after them.
    auto message = [](const std::string& subject, const std::string& headers, const std::string& body) {
        return "From: ann@local.org\r\nTo: bob@remote.org\r\nSubject: " + subject + "\r\n" + headers + "\r\n" + body;
    };
    flow.PutIn("alt", message("news", "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n",
                              "--a\r\nContent-Type: text/plain\r\n\r\nHi.\r\n--a\r\nContent-Type: text/html\r\n\r\n"
                              "<html><body>Hi.</body></html>\r\n--a--\r\n"),
               "ann@local.org", {"bob@remote.org"});
    // Sender and recipient are the same as in the message above, so the RE: in the subject is the
    // sole sign of a reply here.
    flow.PutIn("reply", message("RE: news", "", "Thanks.\r\n"), "ann@local.org", {"bob@remote.org"});
    // This mail comes from a remote sender, and the next one stays between local addresses.
    // Neither is outbound, so both must be left without an advert.
    flow.PutIn("inbound", message("news", "", "Hi.\r\n"), "eve@remote.org", {"bob@local.org"});
    flow.PutIn("internal", message("news", "", "Hi.\r\n"), "ann@local.org", {"bob@local.org"});
    flow.Run();
    auto queue = flow.Queue();
    // The results come back in the order of this list: 0 is alt, 1 reply, 2 inbound and 3
    // internal.
    std::vector<PythonRead> read =
        flow.ReadWithPython({queue["alt"].raw, queue["reply"].raw, queue["inbound"].raw, queue["internal"].raw});
    // No defects means that the multipart structure and its boundaries are still intact after the
    // insertion.
    EXPECT_EQ(read[0].defects, 0);
    std::string plain = read[0].plain;
    // Carriage returns are removed so that the comparison doesn't depend on which line ends the
    // Python reader hands back.
    plain.erase(std::remove(plain.begin(), plain.end(), '\r'), plain.end());
    EXPECT_NE(plain.find("Hi.\n\nVisit us\tsoon"), std::string::npos) << plain;
    EXPECT_NE(read[0].html.find("<BR><BR><!-- TWK_INSERT -->Visit us&nbsp;&nbsp;&nbsp;&nbsp;soon"), std::string::npos)
        << read[0].html;
    // The advert has to stand before the closing body tag; text appended after it would lie
    // outside the document's body.
    EXPECT_LT(read[0].html.find("TWK_INSERT"), read[0].html.find("</body>"));
    EXPECT_EQ(read[1].plain.find("Visit us"), std::string::npos) << read[1].plain;
    EXPECT_EQ(read[2].plain.find("Visit us"), std::string::npos) << read[2].plain;
    EXPECT_EQ(read[3].plain.find("Visit us"), std::string::npos) << read[3].plain;
}

}  // namespace
