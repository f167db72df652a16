// The shared protocol pieces: the add list, the status answer and the add
// action's index.
#include "net/archiveproto/archive_add_list.h"
#include "net/archiveproto/archive_proto.h"
#include "net/archiveproto/archive_status.h"

#include <gtest/gtest.h>

// Checks the text forms that carry an add request and its answer, mostly by writing a value,
// reading it back and comparing field by field. Path lists go through the form-style body parser,
// with broken items and both size limits tried as well. Status answers go through their XML-like
// element, including names that need escaping and input the writer would not produce. The last
// test maps an action and index pair to an index constant. Each test is independent, but within a
// test the same output object is often reused, so a parse must replace what the previous one left.
TEST(ArchiveAddList, ReadsEveryFileItemAndMarksTheUnusableOnes)
{
    struct Case {
        const char* body;
        // The expected path and whether it is usable, in body order. Backslashes come back as
        // slashes, a plus stays a plus, and items under other names or with no name yield no
        // entry. A %00, a bad or cut-off escape and an empty value each still yield an entry,
        // marked invalid.
        std::vector<std::pair<std::string, bool>> files;
    } cases[] = {
        {"file=%2Fq%2Fa.twml&file=/q/b.twml&", {{"/q/a.twml", true}, {"/q/b.twml", true}}},
        {"file=C%3A%5Cq%5Ca.twml", {{"C:/q/a.twml", true}}},
        {"file=/q/a+b.twml&other=1&", {{"/q/a+b.twml", true}}},
        {"file=/q/a%00.twml&file=/q/%zz&file=&file=/q/%4", {{"", false}, {"", false}, {"", false}, {"", false}}},
        {"", {}},
        {"&&file=/x&&", {{"/x", true}}},
    };
    for (const Case& c : cases) {
        std::vector<ArchiveAddPath> files;
        ASSERT_EQ(ParseArchiveAddList(c.body, files), kArchiveAddListOk) << c.body;
        ASSERT_EQ(files.size(), c.files.size()) << c.body;
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].valid, c.files[i].second) << c.body << " #" << i;
            // The path is compared only for valid entries; for the others the table's empty string
            // is just a placeholder.
            if (files[i].valid) {
                EXPECT_EQ(files[i].path, c.files[i].first) << c.body;
            }
        }
    }
}

TEST(ArchiveAddList, WritesWhatItReadsAndRefusesOversizedLists)
{
    // Each name holds bytes that would break the list if written raw: an ampersand would end the
    // item, and "%d." would read as a bad escape.
    std::vector<std::string> paths = {"/srv/q/a b&c%d.twml", "/srv/q/\xC3\xA9t\xC3\xA9.twml", "/srv/q/x=y+z"};
    std::vector<ArchiveAddPath> files;
    ASSERT_EQ(ParseArchiveAddList(FormatArchiveAddList(paths), files), kArchiveAddListOk);
    ASSERT_EQ(files.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(files[i].path, paths[i]);

    std::vector<std::string> many(kArchiveMaxAddFiles + 1, "/q/a");
    EXPECT_EQ(ParseArchiveAddList(FormatArchiveAddList(many), files), kArchiveAddListTooMany);
    // Exactly the maximum is still accepted, so the limit is inclusive; one more path is refused.
    many.pop_back();
    EXPECT_EQ(ParseArchiveAddList(FormatArchiveAddList(many), files), kArchiveAddListOk);
    EXPECT_EQ(ParseArchiveAddList(std::string(kArchiveMaxAddBody + 1, 'a'), files), kArchiveAddListTooLong);
}

TEST(ArchiveStoreStatus, ReadsBackAsTheClientReadsIt)
{
    ArchiveStoreStatus status;
    status.ready = true;
    status.queue = 12;
    status.diskKiB = 1500.5;
    status.taken = 3;
    status.refused = 1;
    std::string body = FormatArchiveStoreStatus(status);
    // The first and the last match share a position only when the marker does not occur twice.
    EXPECT_EQ(body.find("<response"), body.rfind("<response")) << "one element begins with <response";
    ArchiveStoreStatus read;
    ASSERT_TRUE(ParseArchiveStoreStatus(body, read));
    EXPECT_TRUE(read.ready);
    EXPECT_EQ(read.queue, 12);
    EXPECT_DOUBLE_EQ(read.diskKiB, 1500.5);
    EXPECT_EQ(read.taken, 3);
    EXPECT_EQ(read.refused, 1);

    EXPECT_FALSE(read.belowReserve);
    EXPECT_TRUE(read.refusedFiles.empty());

    // The object read into still says ready from the first parse, so this shows that false is
    // written over it.
    status.ready = false;
    ASSERT_TRUE(ParseArchiveStoreStatus(FormatArchiveStoreStatus(status), read));
    EXPECT_FALSE(read.ready);
    EXPECT_FALSE(ParseArchiveStoreStatus("<results/>", read));
}

// Below its reserve the store still reads as ready to a client that knows
// only "Initializing"; the refused files of an add come back by name, with
// their reasons, whatever their names hold.
TEST(ArchiveStoreStatus, CarriesTheReserveAndTheRefusedFiles)
{
    ArchiveStoreStatus status;
    status.ready = true;
    status.belowReserve = true;
    status.diskKiB = 2048;
    status.reserveKiB = 1048576;
    status.maxFile = 256LL << 20;
    // The first name mixes markup characters, a control byte, a byte that is not valid UTF-8 and a
    // literal "%41", which must not come back as "A".
    status.refusedFiles = {{"/q/big \"&<x>'\x01\xff%41.twml", ArchiveRefusal::kTooLarge},
                           {"/elsewhere/a.twml", ArchiveRefusal::kNotAllowed},
                           {"/q/short.twml", ArchiveRefusal::kChanged},
                           {"/q/plain.eml", ArchiveRefusal::kNotMessageFile}};
    status.refused = 4;
    const std::string body = FormatArchiveStoreStatus(status);
    EXPECT_NE(body.find(">Refusing"), std::string::npos) << body;
    ArchiveStoreStatus read;
    ASSERT_TRUE(ParseArchiveStoreStatus(body, read)) << body;
    EXPECT_TRUE(read.ready);
    EXPECT_TRUE(read.belowReserve);
    EXPECT_DOUBLE_EQ(read.reserveKiB, 1048576);
    EXPECT_EQ(read.maxFile, 256LL << 20);
    EXPECT_EQ(read.queue, 0);
    ASSERT_EQ(read.refusedFiles.size(), 4u) << body;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(read.refusedFiles[i].file, status.refusedFiles[i].file);
        EXPECT_EQ(read.refusedFiles[i].reason, status.refusedFiles[i].reason);
    }

    // A reason this client does not know leaves the file where it is.
    ASSERT_TRUE(ParseArchiveStoreStatus(
        "<response refused=\"1\">Ready<refused file=\"/q/a\" reason=\"later\"/></response>", read));
    // The previous parse left four entries here, so a size of one also proves the list is
    // replaced, not appended to.
    ASSERT_EQ(read.refusedFiles.size(), 1u);
    EXPECT_EQ(read.refusedFiles[0].reason, ArchiveRefusal::kNotAllowed);
}

// The add actions with a suffix fix the index themselves, so "addeml" with "xml" still gives the
// eml index; plain "add" takes it from the second argument. Matching is case-sensitive, and other
// actions give none.
TEST(ArchiveProto, AddActionsNameTheirIndex)
{
    struct Case {
        const char* action;
        const char* index;
        int expected;
    } cases[] = {
        {"addeml", "", kArchiveIndexEml}, {"addxml", "", kArchiveIndexXml}, {"add", "eml", kArchiveIndexEml},
        {"add", "xml", kArchiveIndexXml}, {"addpdf", "", kArchiveIndexNone}, {"add", "", kArchiveIndexNone},
        {"addEML", "", kArchiveIndexNone}, {"query", "eml", kArchiveIndexNone}, {"addeml", "xml", kArchiveIndexEml},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchiveAddIndex(c.action, c.index), c.expected) << c.action << " " << c.index;
}
