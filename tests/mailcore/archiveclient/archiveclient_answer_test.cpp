// How the archive-store client reads the store's answers.
#include "tests/mailcore/archiveclient_store.h"

#include <gtest/gtest.h>

namespace {

// Passes a status code and a body straight to ReadAnswer, with no store running, and checks its
// result and the fields it leaves in the client. Each table row gets a new client whose flags are
// preset, so no row depends on another. The first table covers readiness and the queue and disk
// figures, the second the refusal for want of disk space. A last check shows that a refusing store
// also stops QueueForIndex.
TEST(ArchiveClientAnswer, Table)
{
    const std::string head = "<?xml version=\"1.0\" ?>\r\n";
    struct Case {
        const char* name;
        int readyBefore;
        int status;
        std::string body;
        bool taken;       // ReadAnswer's result
        int readyAfter;
        int32_t queue;    // queue length after (12 only when read)
        double disk;
        bool stamped;
    };
    // The disk space a new client holds before any answer, 500 times 1048576. A row expecting it
    // shows that diskspace was not taken over, just as a queue of 0 shows it for the queue.
    const double kDisk = 524288000.0;
    // Attributes count only inside a complete opening response tag of a 200 answer. "Initializing"
    // clears the flag and drops the figures even though they are present: ready goes from 1 to 0
    // and the queue stays 0. With no text after the tag the flag stays as it was, but queue 12 is
    // still read.
    const Case cases[] = {
        {"ready", 0, 200, head + "<response queue=\"12\" diskspace=\"1500.5\">Ready</response>", true, 1, 12, 1500.5, true},
        {"initializing", 1, 200, head + "<response queue=\"12\" diskspace=\"1500.5\">Initializing</response>", false, 0, 0,
         kDisk, false},
        {"any other text is ready", 0, 200, "<response queue=\"12\" diskspace=\"1500.5\">Paused</response>", true, 1,
         12, 1500.5, true},
        {"attributes after the opening tag", 0, 200,
         "<response>Ready <x queue=\"12\" diskspace=\"1500.5\"/></response>", true, 1, 0, kDisk, false},
        {"only queue", 0, 200, "<response queue=\"12\">Ready</response>", true, 1, 12, kDisk, true},
        {"not 200", 0, 503, "<response queue=\"12\" diskspace=\"1500.5\">Ready</response>", false, 0, 0, kDisk, false},
        {"not 200 keeps ready", 1, 404, "<response>Initializing</response>", false, 1, 0, kDisk, false},
        {"no response element", 1, 200, "<results total=\"3\"/>", false, 1, 0, kDisk, false},
        {"nothing after the tag keeps the flag", 1, 200, "<response queue=\"12\">", true, 1, 12, kDisk, true},
        {"no tag end", 0, 200, "<response queue=\"12\"", false, 0, 0, kDisk, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestOstrelClient client;
        client.storeReady = c.readyBefore;
        EXPECT_EQ(client.ReadAnswer(c.status, c.body), c.taken);
        EXPECT_EQ(client.storeReady, c.readyAfter);
        EXPECT_EQ(client.queueLength, c.queue);
        EXPECT_DOUBLE_EQ(client.diskSpace, c.disk);
        EXPECT_EQ(client.statusTime != 0, c.stamped);
    }
}

// A store below its disk reserve refuses adds with 507 and says "Refusing"
// in its status: the client keeps that (logged once, the time stamped) and
// learns the end of it from a later answer, when it runs OnStoreTakesAgain.
TEST(ArchiveClientAnswer, RefusalForWantOfDiskSpace)
{
    class Client : public TestOstrelClient {
    public:
        // Counts the calls, so a row can tell one call from none or several.
        void OnStoreTakesAgain() override { ++takesAgain; }
        int takesAgain = 0;
    };
    const std::string refusing =
        "<response queue=\"3\" diskspace=\"2048.0\" diskreserve=\"1048576.0\" maxfile=\"268435456\">Refusing: "
        "free disk space below the reserve</response>";
    // The same figures as the refusing answer but without diskreserve, so the two differ in that
    // attribute and the text.
    const std::string ready = "<response queue=\"3\" diskspace=\"2048.0\" maxfile=\"268435456\">Ready</response>";
    struct Case {
        const char* name;
        int refusingBefore;
        int status;
        std::string body;
        bool counted;  // ReadAnswer's result
        int refusingAfter;
        bool logged;    // the refusal's warning
        int takesAgain;
    };
    // A 507 sets the flag whatever the text says, and ReadAnswer returns false. With a 200 the
    // text decides: "Refusing" sets the flag, "Ready" clears it. In "room again" the flag goes
    // from 1 to 0 and OnStoreTakesAgain runs once. The warning appears only when the flag goes
    // from 0 to 1.
    const Case cases[] = {
        {"an add refused", 0, 507, refusing, false, 1, true, 0},
        {"a 507 of a store that does not say why", 0, 507, ready, false, 1, true, 0},
        {"a status while refusing", 0, 200, refusing, true, 1, true, 0},
        {"refused again: logged once", 1, 507, refusing, false, 1, false, 0},
        {"room again", 1, 200, ready, true, 0, false, 1},
        {"an answer without text keeps the refusal", 1, 200, "<response maxfile=\"268435456\">", true, 1, false, 0},
        {"other statuses change nothing", 1, 403, ready, false, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        client.storeReady = 1;
        client.storeRefusing = c.refusingBefore;
        EXPECT_EQ(client.ReadAnswer(c.status, c.body), c.counted);
        EXPECT_EQ(client.storeRefusing, c.refusingAfter);
        bool warned = false;
        for (const std::string& line : client.Lines().lines)
            warned = warned || line.find("The archive store refuses new files") != std::string::npos;
        EXPECT_EQ(warned, c.logged);
        EXPECT_EQ(client.takesAgain, c.takesAgain);
        if (c.status == 507)
            EXPECT_NE(client.statusTime, 0);
        // The size limit is read from a 507 as well, although ReadAnswer returns false for it.
        // 268435456 bytes are 256 times 1048576.
        if (c.status != 403)
            EXPECT_EQ(client.storeMaxFile, 268435456);
    }
    // While refusing, a hand-over sends nothing and says nothing was added.
    Client client;
    // Set directly, without an answer, to test the hand-over alone.
    client.storeRefusing = 1;
    EXPECT_EQ(client.QueueForIndex(client.location, {"/tmp/waiting.twml"}), 0);
    EXPECT_EQ(client.JobClient().jobs.pending.head, nullptr);
    // Looks for the lower-case words of the "Added N to index queue" line, which must not appear
    // when nothing was queued.
    for (const std::string& line : client.Lines().lines)
        EXPECT_EQ(line.find("index queue"), std::string::npos) << line;
}

}  // namespace
