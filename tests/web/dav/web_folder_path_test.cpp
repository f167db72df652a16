// Mapping request paths into a web folder: what may be reached, and every
// form of a path that tries to leave the folder.
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MapCase {
    const char* path;
    bool mapped;
    const char* relative;  // when mapped
};

// The folder is filled in by hand, without a store, and the tests create nothing on disk: they
// compare the mapped text only.
class WebFolderPathTest : public ::testing::Test {
protected:
    WebFolderPathTest()
    {
        folder.uri = "/share";
        folder.SetLocalPath("/srv/share");
    }
    CWebFolder folder;
};

TEST_F(WebFolderPathTest, PathsInsideTheFolderMapBelowItsDirectory)
{
    // The folder's URI matches in either case, but the rest keeps its case. Backslashes and %2F
    // separate steps like a slash, a plus stays a plus, and names such as "..." are ordinary.
    const MapCase cases[] = {
        {"/share", true, ""},
        {"/share/", true, ""},
        {"/SHARE/Report.txt", true, "Report.txt"},
        {"//share/a.txt", true, "a.txt"},
        {"/share/a%20b.txt", true, "a b.txt"},
        {"/share/a+b.txt", true, "a+b.txt"},
        {"/share/./sub//x.txt", true, "sub/x.txt"},
        {"/share\\sub\\x.txt", true, "sub/x.txt"},
        {"/share/sub%2Fx.txt", true, "sub/x.txt"},
        {"/share/.../x", true, ".../x"},
        {"/share/..x", true, "..x"},
        {"/share/%C3%A9t%C3%A9", true, "\xC3\xA9t\xC3\xA9"},
    };
    for (const MapCase& c : cases) {
        WebFolderPath mapped;
        ASSERT_TRUE(MapPath(folder, c.path, mapped)) << c.path;
        EXPECT_EQ(mapped.relative, c.relative) << c.path;
        // For the folder itself the local path is the directory without an ending slash.
        EXPECT_EQ(mapped.local, *c.relative ? std::string("/srv/share/") + c.relative : "/srv/share") << c.path;
    }
}

TEST_F(WebFolderPathTest, HostilePathsAreRefused)
{
    // Steps are judged after decoding: sub%2F..%2F..%2Fx is sub/../../x, one step down and two up.
    // An encoded zero byte is refused wherever it stands.
    const char* const paths[] = {
        "/share/..",
        "/share/../etc/passwd",
        "/share/sub/../../x",
        "/share/%2e%2e/x",
        "/share/%2E%2E%2Fetc%2Fpasswd",
        "/share/sub%2F..%2F..%2Fx",
        "/share/..%5C..%5Cetc",
        "/share\\..\\x",
        "/share/%2e%2e%5cx",
        "/share/a%00b",
        "/share/a%00/../../x",
        "/shared/x",   // another folder's URI that begins with this one's
        "/other/x",
        "/",
    };
    for (const char* path : paths) {
        WebFolderPath mapped;
        EXPECT_FALSE(MapPath(folder, path, mapped)) << path;
    }
    WebFolderPath mapped;
    // 255 bytes is the longest name usual file systems take, so the two lengths test both sides of
    // the limit.
    EXPECT_FALSE(MapPath(folder, "/share/" + std::string(256, 'n'), mapped)) << "a step longer than a file name";
    EXPECT_TRUE(MapPath(folder, "/share/" + std::string(255, 'n'), mapped));
}

TEST_F(WebFolderPathTest, BackslashesOfTheLocalPathAreSeparators)
{
    // The ending separator must not give a double slash before the relative part.
    folder.SetLocalPath("data\\share\\");
    WebFolderPath mapped;
    ASSERT_TRUE(MapPath(folder, "/share/a/b", mapped));
    EXPECT_EQ(mapped.local, "data/share/a/b");
}

}  // namespace
