// The file-cache updater against python3's http.server on loopback: a
// download replaces the local file only with a matching checksum trailer
// (and, when compressed, a body that unpacks); anything else lands in the
// ".chkfail" file and the local file stays. If-Modified-Since, 304, the
// one-minute guard, the log lines and the updater's step order are checked
// on the same server.
#include "tests/support/core/lines_log.h"
#include "core/service/component.h"
#include "core/logs/log.h"
#include "foundation/codecs/checksum.h"
#include "foundation/codecs/compressed_str.h"
#include "foundation/files/file_info.h"
#include "net/http_cached_file.h"
#include "net/http_file_cache_updater.h"
#include "real_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kUpdatePython = "/usr/bin/python3";

class OwnerComponent : public CServiceAppComponent {
public:
    OwnerComponent() : CServiceAppComponent("Owner", "owner") {}
    int64_t GetMemoryUsage(CStr&) override { return 0; }
    int Configure(CConfig*, CXMLElement*, int) override { return 0; }
};

std::string WithTrailer(const std::string& text, bool crc32 = false)
{
    uint32_t sum = crc32 ? Crc32(static_cast<int32_t>(text.size()), text.data()) & 0xFFFF
                         : Crc16(static_cast<int32_t>(text.size()), text.data()) & 0xFFFF;
    char trailer[16];
    std::snprintf(trailer, sizeof trailer, "CRC%dx%04X", crc32 ? 1 : 0, sum);
    return text + trailer;
}

std::string Packed(const std::string& text)
{
    CCompressedStr packed;
    packed.Set(static_cast<int32_t>(text.size()), text.data());
    EXPECT_EQ(packed.Compress(1, 0, 0, nullptr), 0);
    return std::string(packed.data, packed.length);
}

TEST(ChecksumTrailer, KnownVectorsAndRefusals)
{
    // CRC-16/XMODEM (polynomial 0x1021, start 0) of "123456789" is 0x31C3.
    struct Case {
        std::string text;
        bool accepted;
        std::string left;
    } const cases[] = {
        {"123456789CRC0x31C3", true, "123456789"},
        {"123456789CRC0x31c3", true, "123456789"},
        {"123456789CRC0x31C4", false, "123456789CRC0x31C4"},
        {"123456789CRC1x31C3", false, "123456789CRC1x31C3"},  // not the CRC-32's bits
        {WithTrailer("data\n", true), true, "data\n"},
        {"123456789CRC2x31C3", false, "123456789CRC2x31C3"},
        {"123456789CRC0x31CZ", false, "123456789CRC0x31CZ"},
        {"plain text without any trailer", false, "plain text without any trailer"},
        {"CRC0x0000", true, ""},
        {"RC0x0000", false, "RC0x0000"},
    };
    for (const Case& c : cases) {
        CStr text;
        text.Set(static_cast<int32_t>(c.text.size()), c.text.data());
        EXPECT_EQ(CheckAndCutTrailer(text), c.accepted) << c.text;
        EXPECT_EQ(std::string(text.data, text.length), c.left) << c.text;
    }
}

class UpdateServer : public RealServer {
public:
    static constexpr const char* kPackage = "python3";
    UpdateServer() : RealServer(kUpdatePython)
    {
        folder.Write("site/.keep", "");
        Launch({"-m", "http.server", "--bind", "127.0.0.1", "--directory", folder.Path("site"), std::to_string(port)});
    }
    // A file the server offers, made days old so that If-Modified-Since of
    // an hour ago finds it unchanged.
    void Offer(const std::string& name, const std::string& content)
    {
        std::string path = folder.Write("site/" + name, content);
        SetFileModifiedTime(path.c_str(), time(nullptr) - 3 * 86400);
    }
    std::string FileURL(const std::string& name) const { return URL("/" + name); }
};

class CachedFileTest : public SharedServerTest<UpdateServer> {
protected:
    // A cached file for name with its local file and its cache in work.
    std::unique_ptr<CHTTPCachedFile> Cached(const std::string& name, int compressed = 0)
    {
        auto file = std::make_unique<CHTTPCachedFile>();
        file->ConfigureURL(&owner, work.Path(name).c_str(), work.Path("cache/" + name).c_str(),
                           server->FileURL(name).c_str(), 3600, compressed, 1);
        file->log = &log;
        return file;
    }
    void Age(const std::string& name, int64_t seconds)
    {
        SetFileModifiedTime(work.Path(name).c_str(), time(nullptr) - seconds);
    }

    TempFolder work;
    OwnerComponent owner;
    LinesLog log{"updatetest"};
};

TEST_F(CachedFileTest, AFileWithAMatchingTrailerReplacesTheLocalFile)
{
    struct Case {
        const char* name;
        std::string served;
        int compressed;
        std::string expected;
    } const cases[] = {
        {"plain.dat", WithTrailer("expressions v2\n"), 0, "expressions v2\n"},
        {"crc32.dat", WithTrailer("crc32 body\n", true), 0, "crc32 body\n"},
        {"packed.dat", WithTrailer(Packed("unpacked list\nof words\n")), 1, "unpacked list\nof words\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->Offer(c.name, c.served);
        auto file = Cached(c.name, c.compressed);
        owner.SetDataUpdated(0);
        EXPECT_EQ(file->Check(), kCacheChecked);
        EXPECT_EQ(work.Read(c.name), c.expected);
        EXPECT_EQ(work.Read(std::string("cache/") + c.name), c.expected);
        EXPECT_FALSE(work.Exists(std::string("cache/") + c.name + ".chkfail"));
        EXPECT_EQ(file->HasUpdate(), 1);
        EXPECT_EQ(owner.IsDataUpdated(), 1);
        std::unique_ptr<CStr> data = file->ReadData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(data->data, data->length), c.expected);
        EXPECT_EQ(file->TestAndClearPending(), 0) << "ReadData cleared it";
        file->TakeFile();
        EXPECT_EQ(file->HasUpdate(), 0);
    }
}

TEST_F(CachedFileTest, ADoubtfulBodyGoesToChkfailAndTheLocalFileStays)
{
    struct Case {
        const char* name;
        std::string served;
        int compressed;
        std::string kept;  // in the .chkfail file
    } const cases[] = {
        {"bad-crc.dat", "new list\nCRC0x0001", 0, "new list\nCRC0x0001"},
        {"no-trailer.dat", "a plain file cannot prove itself\n", 0, "a plain file cannot prove itself\n"},
        {"not-packed.dat", WithTrailer("not a compressed string"), 1, "not a compressed string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->Offer(c.name, c.served);
        work.Write(c.name, "old contents\n");
        Age(c.name, 7200);
        auto file = Cached(c.name, c.compressed);
        log.lines.clear();
        log.SetLevel(kLogFull);
        EXPECT_EQ(file->Check(), kCacheChecked);
        EXPECT_EQ(work.Read(c.name), "old contents\n");
        EXPECT_EQ(work.Read(std::string("cache/") + c.name + ".chkfail"), c.kept);
        EXPECT_FALSE(work.Exists(std::string("cache/") + c.name));
        EXPECT_EQ(file->TestAndClearPending(), 0);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "File " + work.Path(c.name) + " from Internet Update failed checksum, not updated");
    }
}

TEST_F(CachedFileTest, IfModifiedSinceGivesNotModifiedAndARecentFileIsNeverReplaced)
{
    server->Offer("list.dat", WithTrailer("server copy\n"));
    auto file = Cached("list.dat");
    log.SetLevel(kLogDebug);

    // Both copies an hour old: asked with If-Modified-Since, the server says 304.
    work.Write("list.dat", "local copy\n");
    work.Write("cache/list.dat", "local copy\n");
    Age("list.dat", 3600);
    Age("cache/list.dat", 3600);
    EXPECT_EQ(file->Check(), kCacheChecked);
    EXPECT_EQ(work.Read("list.dat"), "local copy\n");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Updating file " + work.Path("list.dat") + ":Not Modified");

    // Written seconds ago: not replaced, whatever the server sends.
    server->Offer("fresh.dat", WithTrailer("server copy\n"));
    auto fresh = Cached("fresh.dat");
    work.Write("fresh.dat", "just written\n");
    work.Write("cache/fresh.dat", "just written\n");
    EXPECT_EQ(fresh->Check(), kCacheChecked);
    EXPECT_EQ(work.Read("fresh.dat"), "just written\n");

    // Without a cache copy no If-Modified-Since goes out: the body is taken.
    log.lines.clear();
    EXPECT_TRUE(std::remove(work.Path("cache/list.dat").c_str()) == 0);
    EXPECT_EQ(file->Check(), kCacheChecked);
    EXPECT_EQ(work.Read("list.dat"), "server copy\n");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Updating file " + work.Path("list.dat") + ":Success");
}

TEST_F(CachedFileTest, AFailedRequestEndsTheUpdatersStep)
{
    server->Offer("second.dat", WithTrailer("second\n"));
    CHTTPFileCacheUpdater updater;
    updater.SetDelays(0, 0, 0);
    auto missing = Cached("missing.dat");  // 404
    auto second = Cached("second.dat");
    CHTTPCachedFile* first = missing.get();
    CHTTPCachedFile* later = second.get();
    updater.AddFile(missing);
    updater.AddFile(second);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(updater.FileCount(), 2);

    EXPECT_EQ(updater.Step(), 1);
    EXPECT_NE(first->lastCheck, 0) << "asked, and waits its whole period";
    EXPECT_EQ(later->lastCheck, 0) << "the step ended at the failed request";
    EXPECT_EQ(updater.AnyPending(), 0);

    first->period = 1000000;  // not due on the next step
    EXPECT_EQ(updater.Step(), 1);
    EXPECT_NE(later->lastCheck, 0);
    EXPECT_EQ(work.Read("second.dat"), "second\n");
    EXPECT_EQ(updater.AnyPending(), 1);
    EXPECT_EQ(updater.AnyPending(), 0) << "cleared by the first call";
}

// The main loop asks the updater whether a file changed on every tenth
// pass: a step waiting to settle must not keep it waiting.
TEST(FileCacheUpdater, ASettlingStepLeavesTheListFreeForTheMainLoop)
{
    CHTTPFileCacheUpdater updater;
    updater.SetDelays(0, 0, 3600000);
    ASSERT_EQ(updater.Start(nullptr, 0), 1);
    // Asked over about 50 ms, so that the step is surely in its wait for most of them.
    for (int ask = 0; ask < 50; ++ask) {
        auto answer = std::async(std::launch::async, [&updater] { return updater.AnyPending(); });
        const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!answered)
            updater.RequestStop();  // ends the wait, so that the ask returns
        ASSERT_TRUE(answered) << "ask " << ask;
        EXPECT_EQ(answer.get(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    updater.Stop();
}

}  // namespace
