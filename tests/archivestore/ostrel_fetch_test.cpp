// emlget: every message comes back byte for byte, whatever it holds, with
// its envelope; bad references are refused; the index made again from the
// packs alone answers the same.
#include "ostrel_program.h"

#include "archivestore/query_workers.h"

#include <fstream>
#include <iterator>

namespace {

// The bytes the answer's CDATA section holds, by the "bytes" attribute.
std::string FetchedBytes(const std::string& body)
{
    size_t attribute = body.find(" bytes=\"");
    size_t open = body.find("<![CDATA[");
    if (attribute == std::string::npos || open == std::string::npos)
        return "<no framing>";
    size_t count = std::stoul(body.substr(attribute + 8));
    return body.substr(open + 9, count);
}

std::string FetchAttribute(const std::string& body, const std::string& name)
{
    size_t at = body.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "<none>";
    at += name.size() + 3;
    return body.substr(at, body.find('"', at) - at);
}

}  // namespace

TEST_F(OstrelProgram, FetchGivesEveryMessageBackByteForByte)
{
    Prepare();
    Launch();
    static const char kCut[] = "Subject: cut\r\n\r\n</result></response>\r\n]]>\0after a NUL\r\n";
    // Large ones, compressed in the pack and stored as they are.
    std::string lines = "Subject: long\r\n\r\n", noise = "Subject: noise\r\n\r\n";
    for (int i = 0; i < 12000; ++i)
        lines += "line " + std::to_string(i) + " of a long message\r\n";
    uint32_t seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(seed >> 24));
    }
    const std::vector<std::string> messages = {
        "Subject: html\r\n\r\n<script>//]]></script>\r\n",
        std::string(kCut, sizeof kCut - 1),
        "From: \"A\" <a@x.org>\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\nSubject: plain\r\n\r\nbody\r\n",
        lines,
        noise,
    };
    std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    std::vector<std::string> paths;
    for (size_t i = 0; i < messages.size(); ++i) {
        char length[16];
        snprintf(length, sizeof length, "%10zu", messages[i].size());
        folder.Write("archive/queue/f" + std::to_string(i) + ".twml",
                     std::string("TWKML100EMAIL   ") + length + messages[i] +
                         "<twkml><sender>Env@S.org</sender><rcptto>B@z.org</rcptto><rcptto>a@y.org</rcptto>"
                         "<rcptto>A@Y.org</rcptto></twkml>");
        paths.push_back(queue + "/f" + std::to_string(i) + ".twml");
    }
    ASSERT_EQ(AddLocal(paths).status, 200);
    AwaitEmptyQueue();

    std::map<std::string, std::string> refByBlob = RefsByBlob(folder.Path("archive/packs"));
    ASSERT_EQ(refByBlob.size(), messages.size());
    std::vector<std::string> answers;
    for (const std::string& message : messages) {
        std::string ref = refByBlob[StoreKeyHex(StoreKeyOf(message))];
        HttpAnswer answer = HttpGet(queryPort, "/?action=emlget&ref=" + ref);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_TRUE(FetchedBytes(answer.body) == message) << answer.body;
        EXPECT_EQ(FetchAttribute(answer.body, "ref"), ref);
        EXPECT_EQ(FetchAttribute(answer.body, "from"), "env@s.org");
        EXPECT_EQ(FetchAttribute(answer.body, "rcpt"), "a@y.org, b@z.org");
        EXPECT_EQ(FetchAttribute(answer.body, "size"), std::to_string(message.size()));
        EXPECT_EQ(answer.body.substr(answer.body.size() - 23), "]]></result></response>");
        answers.push_back(answer.body);
    }
    EXPECT_EQ(FetchAttribute(answers[2], "date"), "1796119200");

    // A record damaged on disk after it was stored is refused, not sent;
    // mended, it is sent again.
    const std::string noiseRef = refByBlob[StoreKeyHex(StoreKeyOf(noise))];
    const std::string marker = noise.substr(100000, 64);
    int damaged = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("archive/packs"))) {
        std::fstream pack(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(pack)), std::istreambuf_iterator<char>());
        size_t at = bytes.find(marker);
        if (at == std::string::npos)
            continue;
        auto flip = [&] {
            bytes[at] ^= 1;
            pack.clear();
            pack.seekp(static_cast<std::streamoff>(at));
            pack.write(&bytes[at], 1);
            pack.flush();
        };
        flip();
        ++damaged;
        HttpAnswer refused = HttpGet(queryPort, "/?action=emlget&ref=" + noiseRef);
        EXPECT_EQ(refused.status, 500);
        EXPECT_EQ(refused.body, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<response/>");
        flip();
        EXPECT_TRUE(HttpGet(queryPort, "/?action=emlget&ref=" + noiseRef).body == answers[4]);
    }
    EXPECT_EQ(damaged, 1);

    struct Case {
        const char* ref;
        int status;
    } cases[] = {
        {"", 400}, {"12a", 400}, {"-5", 400}, {"+5", 400}, {"99999999999999999999", 400},
        {"9223372036854775808", 400}, {"1", 404}, {"0000000000000000001", 404},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpGet(queryPort, std::string("/?action=emlget&ref=") + c.ref).status, c.status) << c.ref;
    EXPECT_EQ(HttpGet(queryPort, "/?action=emlget").status, 400);
    // Guessing goes on being answered, only later (here the allowance's last
    // guesses, after the two above, and one past it, which waits a second);
    // known references are not slowed.
    for (int i = 0; i < CQueryWorkers::kMissAllowance - 1; ++i)
        EXPECT_EQ(HttpGet(queryPort, "/?action=emlget&ref=" + std::to_string(1000 + i)).status, 404) << i;
    EXPECT_EQ(HttpGet(queryPort, "/?action=emlget&ref=" + refByBlob[StoreKeyHex(StoreKeyOf(messages[0]))]).status, 200);

    // "-rebuild" makes the index again from the packs alone, and so does a
    // start that finds no index.
    ASSERT_EQ(Stop(), 0);
    for (bool rebuild : {true, false}) {
        SCOPED_TRACE(rebuild ? "-rebuild" : "start without an index");
        std::filesystem::remove_all(folder.Path("archive/index"));
        if (rebuild) {
            Rebuild();
            EXPECT_TRUE(folder.Exists("archive/index/ostrel.db"));
        }
        Launch();
        for (size_t i = 0; i < messages.size(); ++i) {
            std::string ref = refByBlob[StoreKeyHex(StoreKeyOf(messages[i]))];
            EXPECT_EQ(HttpGet(queryPort, "/?action=emlget&ref=" + ref).body, answers[i]) << i;
        }
        ASSERT_EQ(Stop(), 0);
    }
}
