// The spam-sample download tool against dovecot's imapd on loopback: the
// messages of the account's "Spam/<folder>" come down, their sender IPs and
// linked domains reach the list files, and the download folder goes again;
// without a configured server nothing is fetched.
#include "spam/network/spam_sample_download.h"

#include "net/tls_settings.h"
#include "tests/support/net/dovecot_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The host is left unset, and the call must return 1 before it creates either the download folder
// or a list file.
TEST(SpamSampleDownload, WithoutAServerNothingIsFetched)
{
    TempFolder work;
    SpamSampleDownload download;
    download.user = "alice";
    download.outputFolder = work.Path("samples");
    EXPECT_EQ(DownloadSpamSamples(download), 1);
    EXPECT_FALSE(std::filesystem::exists(work.Path("samples")));
    // The list's name is the output folder's path with ".ip.dat" added, so it lies beside the
    // folder and can outlive it.
    EXPECT_FALSE(std::filesystem::exists(work.Path("samples.ip.dat")));
}

TEST(SpamSampleDownload, TheSpamFolderComesDownIntoTheListFiles)
{
    DovecotImap server;
    // A machine without dovecot skips the test, but a server that is present and does not get
    // ready fails it.
    if (!server.Available())
        GTEST_SKIP() << "dovecot's imapd cannot run here (Debian package " << DovecotImap::kPackage << ")";
    ASSERT_TRUE(server.ready) << server.error;
    TempFolder work;
    WorkingFolderScope inFolder(work.Path());
    // The account's folders as dovecot keeps them.
    const struct {
        // This is the full folder name on the server, while the download is later asked for
        // "Pills" without the "Spam/" prefix.
        const char* folder;
        const char* ip;
        const char* link;
    } messages[] = {
        {"Spam/Pills", "192.0.2.7", "http://www.cheap-pills-shop.biz/buy"},
        {"Spam/Pills", "198.51.100.4", "http://offers.pills-direct.info/now"},
        {"Spam/Other", "203.0.113.9", "http://elsewhere-casino.biz/"},
    };
    // Each folder is filled by a single call with all its messages, two for Spam/Pills and one for
    // Spam/Other, so the messages are first gathered by folder.
    for (const char* folder : {"Spam/Pills", "Spam/Other"}) {
        std::vector<std::string> contents;
        for (const auto& m : messages)
            if (std::string(m.folder) == folder)
                contents.push_back(std::string("From: a@example.org\r\nSubject: offer\r\nX-Originating-IP: [") + m.ip +
                                   "]\r\n\r\nBuy now at " + m.link + " today\r\n");
        server.server.FillFolder("alice", folder, static_cast<int>(contents.size()),
                                 [&](int i) { return contents[static_cast<size_t>(i)]; });
    }
    // The TLS settings are shared beyond this test, so a copy is kept to put back. The changed
    // copy names the test server's own certificate as CA file, so that the connection can be
    // verified.
    const TLSSettings saved = GetTLSSettings();
    TLSSettings trusting = saved;
    trusting.caFile = server.server.CertificateFile();
    SetTLSSettings(trusting);
    SpamSampleDownload download;
    download.host = "127.0.0.1";
    download.port = server.port;
    download.user = "alice";
    download.password = "s3cret";
    download.folder = "Pills";
    download.outputFolder = work.Path("samples");
    const int result = DownloadSpamSamples(download);
    // The old settings return before any result is checked, and no assertion that could leave the
    // test stands between the change and this line.
    SetTLSSettings(saved);
    EXPECT_EQ(result, 0);
    const std::string ips = work.Read("samples.ip.dat");
    // The newline right after the address shows that the header's closing bracket was not copied
    // into the list.
    EXPECT_NE(ips.find("192.0.2.7\n"), std::string::npos) << ips;
    EXPECT_NE(ips.find("198.51.100.4\n"), std::string::npos) << ips;
    // This address is stored only in Spam/Other, so finding it would mean that more than the
    // requested folder was fetched.
    EXPECT_EQ(ips.find("203.0.113.9"), std::string::npos) << ips;
    const std::string domains = work.Read("samples.url.dat");
    // As with the addresses, the newline shows where the entry ends: the link's path, "/buy", is
    // not part of it.
    EXPECT_NE(domains.find("cheap-pills-shop.biz\n"), std::string::npos) << domains;
    EXPECT_NE(domains.find("pills-direct.info\n"), std::string::npos) << domains;
    EXPECT_FALSE(std::filesystem::exists(work.Path("samples")));
}

}  // namespace
