// How the archive-store client reads the store's answers.
#include "archiveclient_store.h"

#include <gtest/gtest.h>

namespace {

// Feeds fixed status and body pairs straight to ReadAnswer, with no store running, and compares
// what the client then holds. Each row gets a new client, so queue length, disk space and status
// time start from their defaults and a row cannot inherit them from the one before. Only
// storeReady is set first, because some answers must leave it as it was.
TEST(ArchiveClientAnswer, Table)
{
    const std::string head = "<?xml version=\"1.0\" ?>\r\n";
    struct Case {
        const char* name;
        // Rows that start at 1 tell a cleared flag from a kept one: Initializing with status 200
        // drops it to 0, while the same word with 404 leaves it at 1.
        int readyBefore;
        int status;
        std::string body;
        bool taken;       // ReadAnswer's result
        int readyAfter;
        int32_t queue;    // queue length after (12 only when read)
        double disk;
        bool stamped;
    };
    // What diskSpace reads on a client that has taken no diskspace attribute, so it marks the rows
    // where that value must stay untouched.
    const double kDisk = 524288000.0;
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

}  // namespace
