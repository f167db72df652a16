/*
 * Checks the helpers that work on path text alone; no files are created. Each test walks a table
 * of inputs and expected results, with SCOPED_TRACE naming the row that fails. The helpers that
 * edit a string in place are judged by their return value and by the text they leave. The tests go
 * from taking names apart and cleaning them, through joining and trimming, to collapsing dot
 * segments and joining outside names that must stay below a folder.
 */
#include "foundation/files/path_names.h"

#include "foundation/text/binstr.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(FileExtension, TakesTheTextAfterTheLastDot)
{
    struct Case {
        const char* text;
        const char* extension;  // null: none
    };
    // A '#' part is cut off first, so "a.b#c.d" gives "b", and a dot before the last separator
    // doesn't count. Seven characters still make an extension, eleven don't. A final dot gives an
    // empty extension, which differs from none.
    const Case cases[] = {
        {"file.tar.gz", "gz"},      {"page.html#top", "html"}, {"a.verylongext", nullptr},
        {"a.sevench", "sevench"},   {"noext", nullptr},        {"trailing.", ""},
        {"dir.d/file", nullptr},    {"dir.d\\file", nullptr},  {"dir.d/file.txt", "txt"},
        {"a.b#c.d", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char* extension = GetFileExtension(c.text);
        if (c.extension)
            EXPECT_STREQ(extension, c.extension);
        else
            EXPECT_EQ(extension, nullptr);
        // The caller owns the returned text; freeing null is allowed, so rows without an extension
        // need no special case.
        std::free(extension);
    }
    EXPECT_EQ(GetFileExtension(nullptr), nullptr);
}

TEST(FileName, SanitizeReplacesForbiddenBytes)
{
    struct Case {
        std::string name;
        int extended;
        int strict;
        std::string expected;
    };
    // Control bytes and NUL become '0', other forbidden bytes '_'. Strict leaves letters, digits
    // and dots; extended together with strict replaces the dot too. "." and ".." are replaced
    // whole because they name folders, while "..." and ".hidden" are ordinary names. The row with
    // a NUL gives its length, since the text would otherwise end there.
    const Case cases[] = {
        {"a;b*c:d/e\\f<g\"h'i`j?k!l>m|n", 0, 0, "a_b_c_d_e_f_g_h_i_j_k_l_m_n"},
        {"tab\there\r\n", 0, 0, "tab0here00"},
        {"caf\xE9 \xA6.txt", 0, 0, "caf_ _.txt"},
        {"keep (1) #2 & co.txt", 0, 0, "keep (1) #2 & co.txt"},
        {std::string("x.php\0.jpg", 10), 0, 0, "x.php0.jpg"},
        {"a+b=c/d", 0, 1, "a_b_c_d"},
        {"Re: [list] 50% off, now!.eml", 0, 1, "Re___list__50__off__now_.eml"},
        {"Re: [list] 50% off, now!.eml", 1, 1, "Re___list__50__off__now__eml"},
        {"a-b_c~d", 0, 1, "a_b_c_d"},
        {"..", 0, 0, "__"},
        {".", 0, 1, "_"},
        {"..", 1, 1, "__"},
        {"...", 0, 0, "..."},
        {".hidden", 0, 0, ".hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built from length and bytes, so a NUL inside the name reaches the cleaning.
        CStr s(static_cast<int32_t>(c.name.size()), c.name.data());
        s.SanitizeFileName(c.extended, c.strict);
        EXPECT_EQ(Text(s), c.expected);
    }
}

TEST(PathJoin, AppendPathPartLeavesExactlyOneSeparator)
{
    struct Case {
        const char* path;
        const char* part;
        int trailing;
        const char* expected;
    };
    // Separators on both sides merge into one. An empty path still gets one, so "" and "b" give
    // "/b", an absolute path; AppendPathInside treats that case differently.
    const Case cases[] = {
        {"a", "b", 0, "a/b"},   {"a/", "b", 0, "a/b"},   {"a", "/b", 0, "a/b"},
        {"a/", "/b", 0, "a/b"}, {"a", "b", 1, "a/b/"},   {"a", "b/", 1, "a/b/"},
        {"", "b", 0, "/b"},     {"a", "", 0, "a/"},      {"http://h", "x", 0, "http://h/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " + " + c.part);
        CStr s(c.path);
        int32_t expectedLength = static_cast<int32_t>(std::string(c.expected).size());
        // With -1 the helper measures the part itself. It returns the length of the whole joined
        // text.
        EXPECT_EQ(AppendPathPart(s, -1, c.part, c.trailing, '/'), expectedLength);
        EXPECT_EQ(Text(s), c.expected);
    }
    CStr backslashed("C:\\data");
    // Here the length is given (4 for "logs") and the backslash is the separator, also for the one
    // at the end.
    AppendPathPart(backslashed, 4, "logs", 1, '\\');
    EXPECT_EQ(Text(backslashed), "C:\\data\\logs\\");
}

TEST(PathJoin, TrimToRootAndAppendPath)
{
    struct Case {
        const char* path;
        const char* root;
        int cut;
    };
    // The cut comes at the first '/' after the root's name. Neither a leading '/' nor the "//" of
    // a scheme counts, so "/a/b" leaves "/a". The result is 0 when nothing was cut.
    const Case roots[] = {
        {"scheme://root/a/b", "scheme://root", 1}, {"/a/b", "/a", 1}, {"a/b/", "a", 1},
        {"/a", "/a", 0},                           {"plain", "plain", 0}, {"", "", 0},
    };
    for (const Case& c : roots) {
        SCOPED_TRACE(c.path);
        CStr s(c.path);
        EXPECT_EQ(TrimToRoot(s, '/'), c.cut);
        EXPECT_EQ(Text(s), c.root);
    }

    struct Join {
        const char* path;
        const char* part;
        const char* expected;
    };
    // A part that starts with '/' replaces everything below the root: "/srv/www" is trimmed to
    // "/srv" and becomes "/srv/index.html". Any other part goes below the full path.
    const Join joins[] = {
        {"http://host/a/b", "/c", "http://host/c"},
        {"http://host/a/b", "c", "http://host/a/b/c"},
        {"/", "/x", "/x"},
        {"/srv/www", "/index.html", "/srv/index.html"},
    };
    for (const Join& j : joins) {
        SCOPED_TRACE(std::string(j.path) + " + " + j.part);
        CStr s(j.path);
        AppendPath(s, j.part, '/');
        EXPECT_EQ(Text(s), j.expected);
    }
}

TEST(PathJoin, EqualsIgnoringTrailing)
{
    struct Case {
        const char* own;
        const char* text;
        int equal;
    };
    // One separator at the end is forgiven on either side, but not two: "dir//" still has one left
    // and differs from "dir". By the same rule an empty text equals "/".
    const Case cases[] = {
        {"dir", "dir", 1},   {"dir/", "dir", 1}, {"dir", "dir/", 1}, {"dir//", "dir", 0},
        {"dir", "dir//", 0}, {"dir", "Dir", 0},  {"dirx", "dir", 0}, {"", "/", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.own) + " vs " + c.text);
        EXPECT_EQ(EqualsIgnoringTrailingIn(c.own, static_cast<int32_t>(std::strlen(c.own)), c.text, '/'), c.equal);
    }
}

TEST(PathNormalise, CollapseDotSegments)
{
    struct Case {
        const char* text;
        const char* expected;
        int contained;
    };
    // 1 means the path never climbs above its start. In "a/../../b" the first ".." removes "a",
    // the second finds nothing to remove and stays, which gives "../b" and 0. A host name isn't
    // removed either, and dots within a name such as "file." are no segments.
    const Case cases[] = {
        {"a/b/../c", "a/c", 1},
        {"/a/../b", "/b", 1},
        {"a/./b/./c", "a/b/c", 1},
        {"./a", "a", 1},
        {"a/b/..", "a/", 1},
        {"a\\b\\..\\c", "a\\c", 1},
        {"x/y/../../z", "z", 1},
        {"scheme://root/a/../b", "scheme://root/b", 1},
        {"file./v1.0/x", "file./v1.0/x", 1},
        {"a/../../b", "../b", 0},
        {"../x", "../x", 0},
        {"/../etc", "/../etc", 0},
        {"..\\..\\win.ini", "..\\..\\win.ini", 0},
        {"http://host/../evil", "http://host/../evil", 0},
        {"a//../b", "a//../b", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text is changed in place, so each row works on a copy. The string object keeps its
        // old size, which is why the result is compared as a C string.
        std::string buffer = c.text;
        EXPECT_EQ(CollapseDotSegments(buffer.data()), c.contained);
        EXPECT_STREQ(buffer.c_str(), c.expected);
    }
}

// Names from outside joined below a folder: nothing may land outside it.
TEST(PathInside, RefusesNamesThatLeaveTheFolder)
{
    struct Case {
        std::string name;
        const char* expected;  // null: refused
    };
    // Encoded dots, separators and NULs are refused even when encoded more than once: "%252e"
    // decodes to "%2e" and then to ".". The decoding serves only the check, so "100%25 sure" is
    // joined as it stands. "a/.." is allowed because it ends at the folder itself.
    const Case cases[] = {
        {"mail/1.eml", "/srv/data/mail/1.eml"},
        {"mail\\1.eml", "/srv/data/mail/1.eml"},
        {"a/../b", "/srv/data/b"},
        {"./a//b/", "/srv/data/a/b/"},
        {"a/..", "/srv/data"},
        {"100%25 sure", "/srv/data/100%25 sure"},
        {"50%", "/srv/data/50%"},
        {"..", nullptr},
        {"../", nullptr},
        {"../etc/passwd", nullptr},
        {"..\\", nullptr},
        {"..\\windows", nullptr},
        {"a/../../b", nullptr},
        {"a\\..\\..\\b", nullptr},
        {"a/..\\..", nullptr},
        {"/etc/passwd", nullptr},
        {"\\etc", nullptr},
        {"\\\\server\\share", nullptr},
        {"%2e%2e/x", nullptr},
        {"%2E%2E/x", nullptr},
        {"%2e%2E\\x", nullptr},
        {".%2e/x", nullptr},
        {"%2e./x", nullptr},
        {"a/%2e%2e/%2e%2e/b", nullptr},
        {"%2e", nullptr},
        {"..%2fetc", nullptr},
        {"..%5cetc", nullptr},
        {"a%2f..%2f..%2fb", nullptr},
        {"%252e%252e/x", nullptr},
        {"%25252e%25252e", nullptr},
        {std::string("a\0/../../b", 10), nullptr},
        {std::string("x.php\0.jpg", 10), nullptr},
        {"name%00.txt", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStr folder("/srv/data");
        // The real length is passed, so text hidden behind a NUL is checked too.
        int joined = AppendPathInside(folder, static_cast<int32_t>(c.name.size()), c.name.data(), 0);
        if (c.expected) {
            EXPECT_EQ(joined, 1);
            EXPECT_EQ(Text(folder), c.expected);
        } else {
            EXPECT_EQ(joined, 0);
            // A refused name leaves the folder text as it was, so the caller can go on using it.
            EXPECT_EQ(Text(folder), "/srv/data");
        }
    }
}

TEST(PathInside, JoinsBelowFoldersOfEitherForm)
{
    struct Case {
        const char* folder;
        const char* name;
        int trailing;
        const char* expected;
    };
    // A separator already present is kept in its own form and not doubled. With an empty folder
    // nothing is put in front, so a relative name stays relative.
    const Case cases[] = {
        {"data/", "x", 0, "data/x"},
        {"data\\", "x", 0, "data\\x"},
        {"", "x/y", 0, "x/y"},      // an empty folder never turns into the root
        {"", "", 1, ""},
        {"data", "", 1, "data/"},
        {"data", "x", 1, "data/x/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
        CStr folder(c.folder);
        int32_t nameLength = static_cast<int32_t>(std::string(c.name).size());
        EXPECT_EQ(AppendPathInside(folder, nameLength, c.name, c.trailing), 1);
        EXPECT_EQ(Text(folder), c.expected);
    }
    CStr folder("data");
    // An empty name is accepted, but a null pointer is refused even with length 0, and so is a
    // negative length.
    EXPECT_EQ(AppendPathInside(folder, 0, nullptr, 0), 0);
    EXPECT_EQ(AppendPathInside(folder, -1, "x", 0), 0);
}

}  // namespace
