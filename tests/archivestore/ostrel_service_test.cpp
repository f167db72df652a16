// The ostrel program on loopback: local adds, refused paths, uploads in
// both framings, administration with and without the password.
#include "ostrel_program.h"

#include "core/crypto/rsa_cipher.h"
#include "core/crypto/rsa_key_file.h"
#include "tests/support/other_thread.h"
#include "tests/support/processor_sets.h"
#include "tests/support/run_tool.h"
#include "tests/support/small_file_system.h"
#include "foundation/text/quoting.h"

#include <set>

namespace {

// Runs the ostrel program on loopback and checks what it takes, refuses and stores. The tests
// write settings with Prepare, start the program with Launch, name files in the queue or upload
// them, and compare the answer with what is then found in the folders and packs. Message makes a
// different text for each number, so its store key shows whether that very text was kept. The
// packs are read after AwaitEmptyQueue, because an answer may come before the work on the files is
// finished.
std::string Message(int i, size_t size)
{
    std::string text = "From: sender" + std::to_string(i) + "@example.com\r\nTo: r@example.org\r\nSubject: number " +
                       std::to_string(i) + "\r\n\r\n";
    // Whole lines are added, so the text ends at or beyond size. Message(1, 100) has 67 bytes of
    // headers and lines of 31 bytes, so it grows to 98 and then to 129.
    while (text.size() < size)
        text += "Line of the body of message " + std::to_string(i) + "\r\n";
    return text;
}

}  // namespace

// Posts 512 files in one add and half of them a second time, then checks the outcome twice: by the
// program's own counts and by reading the packs once it has stopped.
TEST_F(OstrelProgram, LocalAddStoresEveryFileOnceAndRemovesItsSource)
{
    Prepare();
    Launch();
    std::vector<std::string> paths;
    std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    std::set<std::string> keys;
    for (int i = 0; i < 512; ++i) {
        std::string message = Message(i, 2000);
        // The key is worked out here from the message alone, without the envelope, and is compared
        // at the end with the keys found in the packs.
        keys.insert(StoreKeyHex(StoreKeyOf(message)));
        folder.Write("archive/queue/m_" + std::to_string(i) + ".twml", TwmlFile(message, "s@x", "r@y"));
        paths.push_back(queue + "/m_" + std::to_string(i) + ".twml");
    }
    HttpAnswer answer = AddLocal(paths);
    EXPECT_EQ(answer.status, 200) << answer.body;
    ArchiveStoreStatus status;
    ASSERT_TRUE(ParseArchiveStoreStatus(answer.body, status)) << answer.body;
    EXPECT_TRUE(status.ready);
    EXPECT_EQ(status.taken, 512);
    EXPECT_EQ(status.refused, 0);
    // Nothing waits between the answer and this check, so a source still being removed when the
    // answer goes out would fail it.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path("archive/queue"))) << "sources are gone once answered";

    // The same files again, from their copies: nothing new is stored.
    for (int i = 0; i < 512; i += 2)
        folder.Write("archive/queue/m_" + std::to_string(i) + ".twml", TwmlFile(Message(i, 2000), "s@x", "r@y"));
    std::vector<std::string> again;
    // The even numbers make 256 files, with the same messages and the same envelopes as before.
    for (int i = 0; i < 512; i += 2)
        again.push_back(paths[i]);
    EXPECT_EQ(AddLocal(again).status, 200);
    AwaitEmptyQueue();
    std::string statistics = HttpGet(indexPort, "/?action=statisticsget").body;
    // 768 files have been posted by now, and both counts must still be 512.
    EXPECT_NE(statistics.find("blobs=\"512\" arrivals=\"512\""), std::string::npos) << statistics;
    EXPECT_NE(statistics.find("indexed=\"512\""), std::string::npos) << statistics;
    ASSERT_EQ(Stop(), 0);

    PackContents packs = ReadPacks(folder.Path("archive/packs"));
    EXPECT_FALSE(packs.damaged);
    EXPECT_TRUE(packs.allKeysMatch);
    std::set<std::string> blobs;
    size_t arrivals = 0;
    for (const auto& [id, payloads] : packs.records) {
        // The records are grouped by kind and key with the payloads found for each, so a message
        // written twice shows up here even when the program's own counts look right.
        EXPECT_EQ(payloads.size(), 1u) << id.first << " " << id.second << " stored more than once";
        if (id.first == kPackBlob)
            blobs.insert(id.second);
        // The comparison counts as 1 or 0, so this adds up the arrival records.
        arrivals += id.first == kPackArrival;
    }
    EXPECT_EQ(blobs, keys);
    EXPECT_EQ(arrivals, 512u);
}

// Runs the same add twice on a small file system, once with a reserve larger than the disk and
// once with none.
TEST_F(OstrelProgram, ADiskReserveOfZeroKeepsNothingFree)
{
    std::filesystem::create_directories(folder.Path("archive"));
    // Mounted before Prepare, so that the folders made below archive lie on the small file system
    // and its free space is what the store sees.
    CSmallFileSystem disk(folder.Path("archive"), 64);
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs may be mounted here";
    const std::string queue = folder.Path("archive/queue");
    // Less than 64 MB are free: a reserve of 100 MB refuses the add, one of
    // 0 takes it.
    const struct {
        const char* reserve;
        int status;
    } cases[] = {{"100", 507}, {"0", 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reserve);
        // No program runs yet in the first round. In the second, the one with the old reserve has
        // to end before its configuration is replaced.
        if (child) {
            ASSERT_EQ(Stop(), 0);
        }
        // Clears away what the first round's Prepare left in the folder, so that it can be called
        // again. In the first round there is nothing to remove, which remove does not treat as an
        // error.
        std::filesystem::remove(folder.Path("ostrel.cfg"));
        std::filesystem::remove(folder.Path("cfgml/ostrel.cfgml"));
        std::filesystem::remove(folder.Path("ostrel"));
        Prepare(std::string("[Indexer]\nDiskReserve=") + c.reserve + "\n");
        Launch();
        // The refused add of the first round stored nothing, so the same message can be used again
        // and is new to the store in the second.
        folder.Write("archive/queue/one.twml", TwmlFile(Message(1, 2000), "s@x", "r@y"));
        HttpAnswer answer = AddLocal({std::filesystem::canonical(queue).string() + "/one.twml"});
        EXPECT_EQ(answer.status, c.status) << answer.body;
    }
    EXPECT_EQ(Stop(), 0);
}

// Below its reserve the store says so in every status answer and refuses
// adds, leaving the files where they are; a reserve lowered in its
// configuration counts once the store examines it again (SIGHUP).
TEST_F(OstrelProgram, BelowItsReserveTheStoreSaysSoUntilTheReserveIsLowered)
{
    Prepare("[Administrator]\nPassword=St0re-Pw\n[Indexer]\nDiskReserve=2000000000\n");
    Launch();
    // Asks the administration port with digest authentication. It is called once below the reserve
    // and once after it is lowered, so the two answers can be compared.
    auto serviceStatus = [&] {
        return RunTool({"curl", "-s", "--max-time", "10", "--digest", "-u", "Administrator:St0re-Pw",
                        "http://127.0.0.1:" + std::to_string(adminPort) + "/service?action=GETSTATUS"},
                       15000)
            .output;
    };
    const std::string warned = serviceStatus();
    EXPECT_NE(warned.find("<STATUS>RUNNING</STATUS><WARNING component=\"Indexer\">Adds are refused"),
              std::string::npos)
        << warned;
    // Both actions must carry the reserve fields, since a client may ask for either one.
    for (const char* action : {"status", "getstatistics"}) {
        HttpAnswer answer = HttpGet(indexPort, std::string("/?action=") + action);
        ArchiveStoreStatus status;
        ASSERT_TRUE(ParseArchiveStoreStatus(answer.body, status)) << answer.body;
        EXPECT_TRUE(status.belowReserve) << answer.body;
        // The setting counts MB and the status KiB: 2000000000 MB are 2048000000000 KiB, which no
        // longer fits in 32 bits.
        EXPECT_DOUBLE_EQ(status.reserveKiB, 2000000000.0 * 1024) << answer.body;
    }
    EXPECT_NE(HttpGet(indexPort, "/?action=statisticsget").body.find("state=\"Refusing"), std::string::npos);
    const std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    folder.Write("archive/queue/one.twml", TwmlFile(Message(1, 2000), "s@x", "r@y"));
    HttpAnswer refused = AddLocal({queue + "/one.twml"});
    EXPECT_EQ(refused.status, 507) << refused.body;
    // The file has to stay after the refusal: the same path is added again below, once the reserve
    // is 0, without being written anew.
    EXPECT_TRUE(folder.Exists("archive/queue/one.twml"));

    // The file's time lies past the settling time of the last load.
    const std::string lowered = configuration.substr(0, configuration.rfind("DiskReserve=")) + "DiskReserve=0\n";
    folder.Write("ostrel.cfg", lowered);
    std::filesystem::last_write_time(folder.Path("ostrel.cfg"),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::minutes(1));
    child->Signal(SIGHUP);
    ArchiveStoreStatus status;
    // The signal is acted on at some later moment, so the status is asked for up to 600 times, 50
    // ms apart, which is at least 30 seconds. If the reserve is still in force after that, the
    // checks below the loop fail.
    for (int i = 0; i < 600; ++i) {
        if (ParseArchiveStoreStatus(HttpGet(indexPort, "/?action=status").body, status) && !status.belowReserve)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(status.belowReserve);
    EXPECT_EQ(status.reserveKiB, 0);
    const std::string clear = serviceStatus();
    EXPECT_NE(clear.find("<STATUS>RUNNING</STATUS>"), std::string::npos) << clear;
    EXPECT_EQ(clear.find("WARNING"), std::string::npos) << clear;
    HttpAnswer taken = AddLocal({queue + "/one.twml"});
    EXPECT_EQ(taken.status, 200) << taken.body;
    EXPECT_FALSE(folder.Exists("archive/queue/one.twml"));
    EXPECT_EQ(Stop(), 0);
}

// A file over MaxFile is refused by name as too large, whether named or
// uploaded; the rest of the add is taken.
TEST_F(OstrelProgram, AFileOverMaxFileIsRefusedAsTooLarge)
{
    Prepare("[Indexer]\nMaxFile=1\n");
    Launch();
    const std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    // The limit of 1 means 1 MiB, or 1048576 bytes. This message has at least 1536 KiB, half as
    // much again.
    folder.Write("archive/queue/big.twml", TwmlFile(Message(1, 1536 * 1024), "s@x", "r@y"));
    folder.Write("archive/queue/small.twml", TwmlFile(Message(2, 2000), "s@x", "r@y"));
    HttpAnswer answer = AddLocal({queue + "/big.twml", queue + "/small.twml"});
    // One refused file makes the whole answer a 403, even though the other was taken. A client has
    // to read the taken count and the refused names to know which is which.
    EXPECT_EQ(answer.status, 403) << answer.body;
    ArchiveStoreStatus status;
    ASSERT_TRUE(ParseArchiveStoreStatus(answer.body, status)) << answer.body;
    EXPECT_EQ(status.taken, 1);
    EXPECT_EQ(status.maxFile, 1 << 20);
    ASSERT_EQ(status.refusedFiles.size(), 1u) << answer.body;
    // A file named in an add comes back with the path the client gave; the uploaded one below
    // comes back with its bare file name.
    EXPECT_EQ(status.refusedFiles[0].file, queue + "/big.twml");
    EXPECT_EQ(status.refusedFiles[0].reason, ArchiveRefusal::kTooLarge);
    EXPECT_TRUE(folder.Exists("archive/queue/big.twml"));
    EXPECT_FALSE(folder.Exists("archive/queue/small.twml"));

    // Uploads the very file that the refused add left in the queue.
    ToolResult curl = RunTool({"curl", "-s", "--max-time", "20", "-o", "-", "-F",
                               "file=@" + folder.Path("archive/queue/big.twml"),
                               "http://127.0.0.1:" + std::to_string(indexPort) + "/?action=addeml"},
                              30000);
    ASSERT_TRUE(ParseArchiveStoreStatus(curl.output, status)) << curl.output;
    // The status object still held one refusal from the add above, so a size of 1 also shows that
    // parsing starts a new list.
    ASSERT_EQ(status.refusedFiles.size(), 1u) << curl.output;
    EXPECT_EQ(status.refusedFiles[0].file, "big.twml");
    EXPECT_EQ(status.refusedFiles[0].reason, ArchiveRefusal::kTooLarge);
    EXPECT_EQ(Stop(), 0);
}

// Tries paths that lead out of the queue in different ways, and checks that the answer names the
// refused file and that the file itself stays untouched.
TEST_F(OstrelProgram, PathsOutsideTheInputFolderAreRefusedAndLeftAlone)
{
    Prepare();
    // Written before Launch, so the file already lies in the queue when the program starts. It
    // must wait there until a case names it, or the expected count of 1 would not be reached.
    folder.Write("archive/queue/good.twml", TwmlFile(Message(1, 100), "s@x", "r@y"));
    folder.Write("archive/other/o.twml", TwmlFile(Message(2, 100), "s@x", "r@y"));
    folder.Write("temp/attachxml/a.xml", "<file name=\"x\"></file>");
    // The link's own path lies inside the queue and its target outside, so a check of the name
    // alone would let it through.
    std::filesystem::create_symlink(folder.Path("archive/other/o.twml"), folder.Path("archive/queue/link.twml"));
    Launch();
    std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    std::string top = std::filesystem::canonical(folder.Path()).string();
    // The order matters. good.twml is first named for the wrong index and must survive that, then
    // it is taken beside a missing file, and the last case names it when it is already gone and
    // gets 400 for the unknown index.
    struct Case {
        std::vector<std::string> paths;
        const char* index;
        int status;
        int taken;
    } cases[] = {
        {{queue + "/../other/o.twml"}, "eml", 403, 0},
        {{queue + "/link.twml"}, "eml", 403, 0},
        {{top + "/archive/other/o.twml"}, "eml", 403, 0},
        {{top + "/temp/attachxml/a.xml"}, "eml", 403, 0},
        {{queue + "/good.twml"}, "xml", 403, 0},
        {{"/etc/passwd"}, "eml", 403, 0},
        {{queue + "/missing.twml", queue + "/good.twml"}, "eml", 403, 1},
        {{queue + "/good.twml"}, "pdf", 400, 0},
    };
    for (const Case& c : cases) {
        HttpAnswer answer = AddLocal(c.paths, c.index);
        EXPECT_EQ(answer.status, c.status) << c.paths[0] << " " << answer.body;
        ArchiveStoreStatus status;
        // An answer of 400 must carry a readable status as well, so this is checked before the
        // cases without refused names are skipped.
        ASSERT_TRUE(ParseArchiveStoreStatus(answer.body, status)) << answer.body;
        EXPECT_EQ(status.taken, c.taken) << c.paths[0];
        if (c.status != 403)
            continue;
        // The answer names the refused file and why.
        ASSERT_EQ(status.refusedFiles.size(), 1u) << answer.body;
        // The name comes back exactly as sent, with its .. step unresolved. In the mixed case the
        // missing file stands first, so paths[0] is the refused one there too.
        EXPECT_EQ(status.refusedFiles[0].file, c.paths[0]);
        EXPECT_EQ(status.refusedFiles[0].reason, ArchiveRefusal::kNotAllowed);
    }
    EXPECT_FALSE(folder.Exists("archive/queue/good.twml")) << "the good file of a mixed add is taken";
    for (const char* name : {"archive/other/o.twml", "archive/queue/link.twml", "temp/attachxml/a.xml"})
        EXPECT_TRUE(folder.Exists(name)) << name;
    // The link pointed at this file, so its content is compared as well as its presence.
    EXPECT_EQ(folder.Read("archive/other/o.twml"), TwmlFile(Message(2, 100), "s@x", "r@y"));
}

// Sends one message by curl as multipart and one by hand in the old framing, then looks up both in
// the packs.
TEST_F(OstrelProgram, UploadsRoundTripByteForByte)
{
    Prepare();
    Launch();
    // A message holding the old framing's delimiter line, sent by curl as
    // real multipart.
    std::string tricky = "Subject: d\r\n\r\nbefore\r\n\r\n---------HTTPBoundary\r\nContent-Disposition: form-data "
                         "filename=x\r\n\r\nafter\r\n\r\n---------HTTPBoundary--\r\n";
    folder.Write("up/tricky.twml", TwmlFile(tricky, "s@x", "r@y"));
    // The -w option makes curl print the status code after the body, so the last three characters
    // of the output are the code.
    ToolResult curl = RunTool({"curl", "-s", "--max-time", "20", "-o", "-", "-w", "\n%{http_code}", "-F",
                               "file=@" + folder.Path("up/tricky.twml"),
                               "http://127.0.0.1:" + std::to_string(indexPort) + "/?action=addeml"},
                              30000);
    EXPECT_NE(curl.output.find("taken=\"1\""), std::string::npos) << curl.output;
    EXPECT_EQ(curl.output.substr(curl.output.size() - 3), "200") << curl.output;

    // The old framing: no length, no type, the body ends at the closing line.
    std::string plain = Message(7, 300);
    std::string old = "\r\n\r\n---------HTTPBoundary\r\nContent-Disposition: form-data filename=C:\\q\\p.twml\r\n\r\n" +
                      TwmlFile(plain, "s@x", "r@y") + "\r\n\r\n---------HTTPBoundary--\r\n";
    int handle = ConnectLoopbackRaw(indexPort);
    ASSERT_GE(handle, 0);
    // The request announces no length and this side keeps its sending direction open, so the
    // server cannot wait for the end of the stream. It has to find the end of the body by the
    // closing line, or the reply would not come.
    std::string request = "POST /?action=addeml HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" + old;
    ASSERT_EQ(send(handle, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[4096];
    // Connection: close was asked for, so the reply is complete when recv returns 0. An error ends
    // the loop as well, and the checks below then fail on a partial reply.
    for (ssize_t n; (n = recv(handle, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    close(handle);
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 200"), 0) << reply;
    EXPECT_NE(reply.find("taken=\"1\""), std::string::npos) << reply;

    AwaitEmptyQueue();
    PackContents packs = ReadPacks(folder.Path("archive/packs"));
    for (const std::string& message : {tricky, plain}) {
        // The lookup goes by the key of the whole message. Had the first one been cut at the
        // delimiter line inside it, its key would differ and nothing would be found.
        auto found = packs.records.find({kPackBlob, StoreKeyHex(StoreKeyOf(message))});
        ASSERT_NE(found, packs.records.end());
        ASSERT_EQ(found->second.size(), 1u);
        EXPECT_EQ(found->second[0], message);
    }
}

// Uploads arriving together share a spool batch; each is answered for its
// own parts, and one that does not read to its end (no closing delimiter)
// is refused with none of its parts taken, whatever came with it.
TEST_F(OstrelProgram, UploadsArrivingTogetherAreEachTakenOrRefusedWhole)
{
    Prepare();
    Launch();
    constexpr int kUploads = 16;
    constexpr int kParts = 3;
    const std::string boundary = "group-boundary";
    // Uploads 3, 7, 11 and 15 are the broken ones, so they arrive among twelve good ones.
    auto broken = [](int upload) { return upload % 4 == 3; };
    // Gives each part a number of its own, from 1000 to 1047, so that a message found in the packs
    // belongs to exactly one upload.
    auto message = [](int upload, int part) { return Message(1000 + upload * kParts + part, 2000); };
    std::vector<std::string> bodies(kUploads);
    for (int upload = 0; upload < kUploads; ++upload) {
        for (int part = 0; part < kParts; ++part)
            bodies[upload] += "--" + boundary + "\r\nContent-Disposition: form-data; name=file; filename=p" +
                              std::to_string(part) + ".twml\r\n\r\n" +
                              TwmlFile(message(upload, part), "s@x", "r@y") + "\r\n";
        // Broken uploads lack nothing but this line. Their three parts are complete, so a store
        // that kept parts as they arrived would leave some of them in the packs.
        if (!broken(upload))
            bodies[upload] += "--" + boundary + "--\r\n";
    }
    const std::string head =
        "POST /?action=addeml HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n";
    std::vector<HttpAnswer> answers(kUploads);
    // answers has its full size before the threads start and each thread writes just its own
    // element, so no lock is needed.
    ASSERT_TRUE(RunOnThreads(kUploads, "Uploader", [&](int upload) {
        answers[static_cast<size_t>(upload)] = HttpExchange(indexPort, head, &bodies[static_cast<size_t>(upload)]);
    }));
    for (int upload = 0; upload < kUploads; ++upload) {
        SCOPED_TRACE(upload);
        const HttpAnswer& answer = answers[static_cast<size_t>(upload)];
        EXPECT_EQ(answer.status, broken(upload) ? 400 : 200) << answer.body;
        if (!broken(upload))
            EXPECT_NE(answer.body.find("taken=\"3\""), std::string::npos) << answer.body;
    }
    AwaitEmptyQueue();
    PackContents packs = ReadPacks(folder.Path("archive/packs"));
    // The twelve good uploads must leave their 36 messages in the packs, and the 12 messages of
    // the other four must be absent.
    for (int upload = 0; upload < kUploads; ++upload)
        for (int part = 0; part < kParts; ++part)
            EXPECT_EQ(packs.records.count({kPackBlob, StoreKeyHex(StoreKeyOf(message(upload, part)))}),
                      broken(upload) ? 0u : 1u)
                << upload << " " << part;
}

// Stores an encrypted password in the configuration, then tries the administration port without an
// account, with a wrong password and with the right one, and pushes a new configuration.
TEST_F(OstrelProgram, AdministrationNeedsThePassword)
{
    const std::string keyFile = folder.Path(kDefaultRSAKeyFile);
    std::filesystem::create_directories(folder.Path("data"));
    // The key file has to exist before the cipher is built on it, and before Launch, so that the
    // program finds the key the password was encrypted with.
    ASSERT_EQ(EnsureRSAKeyFile(keyFile.c_str()), 0);
    CRSACipher cipher(keyFile.c_str());
    char* text = nullptr;
    int32_t length = 0;
    const std::string password = "St0re-Pw";
    // Encrypt hands the text over in a buffer that the caller releases with free, once stored has
    // been set from it.
    ASSERT_EQ(cipher.Encrypt(static_cast<int32_t>(password.size()), password.data(), &length, &text, nullptr), 0);
    CStr stored;
    stored.Set(length, text);
    free(text);
    QuoteEscape(stored);
    Prepare(std::string("[Administrator]\nPassword=") + stored.data + "\n");
    Launch();
    std::string base = "http://127.0.0.1:" + std::to_string(adminPort) + "/service?action=";
    // The options go before the address, so one helper serves requests with an account, with a
    // body, or with neither. With -u alone curl uses Basic authentication, where the reserve test
    // above uses digest.
    auto curl = [&](std::vector<std::string> options, const std::string& url) {
        std::vector<std::string> args = {"curl", "-s", "--max-time", "10", "-o", "-", "-w", "\n%{http_code}"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(url);
        return RunTool(args, 15000).output;
    };
    auto code = [](const std::string& output) { return output.substr(output.size() - 3); };
    const std::string account = "Administrator:" + password;
    EXPECT_EQ(code(curl({}, base + "GETSTATUS")), "401");
    EXPECT_EQ(code(curl({"-u", "Administrator:wrong"}, base + "GETSTATUS")), "401");
    std::string status = curl({"-u", account}, base + "GETSTATUS");
    EXPECT_NE(status.find("<STATUS>RUNNING</STATUS>"), std::string::npos) << status;

    // The pushed text ends with the same password and a new NiceJob value, so the account used so
    // far stays good for the polling below.
    std::string pushed = "<CONFIG>" + configuration + "[Administrator]\nPassword=" + stored.data +
                         "\n[Indexer]\nNiceJob=20\n</CONFIG>";
    // The same body is sent without an account first. It must be turned away before the authorised
    // push shows that the body itself is acceptable.
    std::string refused = curl({"--data-binary", pushed}, base + "SETCONFIG");
    EXPECT_EQ(code(refused), "401");
    std::string set = curl({"-u", account, "--data-binary", pushed}, base + "SETCONFIG");
    EXPECT_EQ(code(set), "200") << set;
    std::string config;
    // The new configuration may show a little after the push is answered, so it is read up to 100
    // times, 50 ms apart. The check after the loop fails if it does not appear.
    for (int i = 0; i < 100 && config.find("NiceJob=20") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        config = curl({"-u", account}, base + "GETCONFIG");
    }
    EXPECT_NE(config.find("NiceJob=20"), std::string::npos) << config;
    EXPECT_EQ(HttpGet(indexPort, "/?action=status").status, 200) << "the ports stay after a new configuration";
    // Actions are words byte for byte; an add only by POST.
    for (const char* other : {"/?action=STATUS", "/?action=addeml", "/?action=", "/?action=stat"})
        EXPECT_EQ(HttpGet(indexPort, other).status, 400) << other;
    EXPECT_EQ(Stop(), 0);
}

TEST_F(OstrelProgram, AnArrivalIsTheMessageWithItsSenderAndRecipients)
{
    Prepare();
    Launch();
    const std::string message = Message(3, 400);
    // Builds the file by hand because the envelope is what varies here: several recipients,
    // repeats and additional elements.
    auto file = [&](const std::string& body, const std::string& envelope) {
        char length[16];
        snprintf(length, sizeof length, "%10zu", body.size());
        return std::string("TWKML100EMAIL   ") + length + body + "<twkml>" + envelope + "</twkml>";
    };
    // a and b make one arrival. c has the same message and sender but one recipient fewer, which
    // makes another, and d has a different message. That gives three arrivals over two messages,
    // while e is cut short and cannot be read.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"a", file(message, "<sender>S@x.org</sender><rcptto>a@y.org</rcptto><rcptto>b@z.org</rcptto>")},
        {"b", file(message, "<sender>s@X.org</sender><rcptto>B@z.org</rcptto><rcptto>a@y.org</rcptto>"
                            "<rcptto>a@y.org</rcptto><emaildir>2</emaildir><meta name=\"k\" value=\"v\"/>")},
        {"c", file(message, "<sender>s@x.org</sender><rcptto>a@y.org</rcptto>")},
        {"d", file(Message(4, 400), "<sender>s@x.org</sender><rcptto>a@y.org</rcptto>")},
        {"e", "TWKML100EMAIL         999short"},
    };
    std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        folder.Write(std::string("archive/queue/") + c.name + ".twml", c.content);
        paths.push_back(queue + "/" + c.name + ".twml");
    }
    // The add is answered with 200 although e does not parse. Such a file is accepted first and
    // then moved to quarantine, unlike a refused path, which turns the answer into a 403.
    EXPECT_EQ(AddLocal(paths).status, 200);
    AwaitEmptyQueue();
    PackContents packs = ReadPacks(folder.Path("archive/packs"));
    size_t blobs = 0, arrivals = 0;
    for (const auto& [id, payloads] : packs.records) {
        blobs += id.first == kPackBlob;
        arrivals += id.first == kPackArrival;
    }
    EXPECT_EQ(blobs, 2u);
    EXPECT_EQ(arrivals, 3u) << "a and b differ only in case, order, repeats and the rest of the envelope";
    std::vector<std::string> quarantined;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("archive/quarantine")))
        quarantined.push_back(TempFolder::ReadPath(entry.path().string()));
    // Compares the whole list, so a second file in quarantine would fail this as much as a changed
    // one.
    EXPECT_EQ(quarantined, std::vector<std::string>{cases[4].content}) << "the file that does not parse is kept";
}

// The eml index takes .twml message files, whose envelope keys the arrival:
// plain RFC 822 files are refused by name with the form they lack and left
// where they are, a .twml file beside them is taken, and a file that is
// neither is quarantined with a log line naming it.
TEST_F(OstrelProgram, APlainMessageIsRefusedAndLeftWhileTheRestIsTaken)
{
    Prepare();
    Launch();
    const std::string message = Message(6, 300);
    char length[16];
    snprintf(length, sizeof length, "%10zu", message.size());
    struct Case {
        const char* name;
        std::string content;
        // True for a file that the answer names and that stays in the queue. It is false for
        // noise.eml too, which the add accepts and which is moved to quarantine instead.
        bool refused;
    } cases[] = {
        {"one.eml", Message(7, 300), true},
        {"two.eml", "Received: from a\r\n" + Message(8, 300), true},
        {"kept.twml", std::string("TWKML100EMAIL   ") + length + message +
                          "<twkml><sender>s@x.org</sender><rcptto>a@y.org</rcptto></twkml>", false},
        {"noise.eml", "\x01\x02 no header line\r\n", false},
    };
    const std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        folder.Write(std::string("archive/queue/") + c.name, c.content);
        paths.push_back(queue + "/" + c.name);
    }
    HttpAnswer answer = AddLocal(paths);
    EXPECT_EQ(answer.status, 403) << answer.body;
    AwaitEmptyQueue();
    for (const Case& c : cases) {
        EXPECT_EQ(std::filesystem::exists(folder.Path(std::string("archive/queue/") + c.name)), c.refused) << c.name;
        // The search text runs from the end of the file's name to the reason, so a reason given
        // for another file does not count for this one.
        EXPECT_EQ(answer.body.find(std::string(c.name) + "\" reason=\"notmessagefile\"") != std::string::npos,
                  c.refused)
            << c.name << "\n" << answer.body;
    }
    size_t arrivals = 0;
    for (const auto& [id, payloads] : ReadPacks(folder.Path("archive/packs")).records)
        arrivals += id.first == kPackArrival;
    // kept.twml is the one file of the four that carries an envelope, so it alone makes an
    // arrival.
    EXPECT_EQ(arrivals, 1u);
    std::vector<std::string> quarantined;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("archive/quarantine")))
        quarantined.push_back(TempFolder::ReadPath(entry.path().string()));
    EXPECT_EQ(quarantined, std::vector<std::string>{cases[3].content});
    // Stopped, the program has written out every line it logged.
    EXPECT_EQ(Stop(), 0);
    std::string logs;
    ReadOstrelLogs(folder.Path(), {}, [&](const std::string& name, const std::string& lines) { logs += lines; });
    // The text stops before the batch's own name, which differs from run to run.
    EXPECT_NE(logs.find("File noise.eml of batch "), std::string::npos) << logs;
    EXPECT_NE(logs.find("one.eml is a plain message, not a .twml message file"), std::string::npos) << logs;
}

// Its packing and queries run on a worker per processor: unless told
// otherwise, the store keeps every processor it was allowed.
TEST_F(OstrelProgram, RunsOnEveryProcessorItIsAllowedUnlessConfiguredOtherwise)
{
    Prepare();
    Launch();
    // A child process inherits the processors its parent may use, so the two lists are equal as
    // long as the store does not narrow its own.
    EXPECT_EQ(AllowedProcessorList(child->Pid()), AllowedProcessorList(getpid()));
    EXPECT_EQ(Stop(), 0);

    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // With one processor the list below would hold a single number whether or not the setting
    // works.
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one processor: a narrower setting shows nothing";
    // The offset 10 is the length of the section line with its line break, so the setting becomes
    // the first one in that section.
    configuration.insert(configuration.find("[Service]\n") + 10, "CPUAffinity=1\n");
    folder.Write("ostrel.cfg", configuration);
    Launch();
    std::string one = AllowedProcessorList(child->Pid());
    // A list of several processors is written like 0-3 or 0,2, so a text with neither a comma nor
    // a dash names just one.
    EXPECT_EQ(one.find_first_of(",-"), std::string::npos) << one;
    EXPECT_EQ(Stop(), 0);
}
