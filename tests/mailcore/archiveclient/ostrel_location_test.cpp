// Where the archive store runs, as the shipped descriptor and a configuration
// say: a key left out reads as its default, so a configuration without an
// [Archiver] section reaches a store on this machine at the standard ports.
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "mailcore/archiveclient/ostrel_location.h"
#include "tests/support/core/shipped_descriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OstrelLocation, AbsentKeysReadAsTheirDefaults)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    struct Case {
        const char* lines;
        int local;
        const char* host;
        int32_t storePort;
        int32_t indexPort;
    };
    const Case cases[] = {
        {"", 1, "127.0.0.1", 23021, 23022},
        {"[Archiver]\nNice=20\n", 1, "127.0.0.1", 23021, 23022},
        {"[Archiver]\nLocation=LOCAL\nArchiveStorePort=24001\n", 1, "127.0.0.1", 24001, 23022},
        {"[Archiver]\nLocation=remote\nArchiveStoreHost=store.example.org\n", 0, "store.example.org", 23021, 23022},
        {"[Archiver]\nLocation=\nArchiveStoreHost=\n", 0, "127.0.0.1", 23021, 23022},
        {"[Archiver]\nArchiveStoreIndexPort=12ab\n", 1, "127.0.0.1", 23021, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        CConfig config;
        config.LoadText(c.lines);
        COstrelLocation location;
        location.Read(&config, descriptor.root);
        EXPECT_EQ(location.local, c.local);
        EXPECT_EQ(std::string(location.host.data), c.host);
        EXPECT_EQ(location.storePort, c.storePort);
        EXPECT_EQ(location.indexPort, c.indexPort);
        EXPECT_EQ(location.queryPort, 23023);
    }
    COstrelLocation none;
    none.Read(nullptr, descriptor.root);
    EXPECT_EQ(none.local, 0);
}

}  // namespace
