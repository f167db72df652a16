// The query port's connections against its queries' time limit: a
// connection waits for its answer at least as long as the query may run
// and the answer takes to be written.
#include "archivestore/archive_query_server.h"

#include "archivestore/archive_store.h"
#include "net/multiplexer_connection.h"
#include "tests/support/net/loopback_http.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

TEST(ArchiveQueryServer, ConnectionsWaitForAnAnswerPastTheQueryLimit)
{
    // The query's limit in seconds, and the wait its connections get.
    struct Case {
        int32_t limit;
        int32_t wait;
    } const cases[] = {
        {10, 60},   // the connections' own time-out is long enough
        {100, 100 + CArchiveQueryServer::kAnswerSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        TempFolder folder;
        std::filesystem::create_directories(folder.Path("queue"));
        ArchiveStoreSettings settings;
        settings.dataFolder = folder.Path("archive/");
        settings.inputFolders[0] = settings.inputFolders[1] = folder.Path("queue/");
        settings.diskReserve = 1;
        settings.queryTimeout = c.limit;
        CArchiveStore store;
        ASSERT_EQ(store.Open(settings, nullptr), kStoreOk);
        ASSERT_TRUE(store.AwaitReady());
        CArchiveQueryServer server(store);
        CServerSocket probe;
        const int port = ListenPickedLoopback(probe);
        probe.Close();
        ASSERT_NE(port, 0);
        server.SetHost("127.0.0.1");
        server.SetPort(port);
        ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
        {
            ServingThread serving(server);
            HttpAnswer answer = HttpGet(port, "/?action=query&index=eml&content=anything");
            EXPECT_EQ(answer.status, 200) << answer.body;
        }
        ASSERT_GT(server.connections.count, 0);
        for (int32_t i = 0; i < server.connections.count; ++i)
            EXPECT_EQ(server.connections.GetAt(i)->GetStateMachine()->timeout, c.wait) << i;
        server.StopListening();
        store.Close();
    }
}
