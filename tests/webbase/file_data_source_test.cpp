// The file data source: the head with the first piece of the file, the file
// in pieces of at most kPiece bytes, the file left in place at the end
// unless it was made for the answer, and a missing file that still gives
// its head.
#include "webbase/file_data_source.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fills until the source says it is done; returns what each fill appended.
std::vector<std::string> Drain(CFileDataSource& source)
{
    std::vector<std::string> pieces;
    // The bound turns a source that never returns false into a test failure and not a hang. The
    // cases here need at most three fills.
    for (int round = 0; round < 100; ++round) {
        // A fresh buffer each round keeps the bytes of one fill apart from the next, which the
        // size checks rely on.
        CStr buffer;
        if (!source.Fill(buffer))
            return pieces;
        pieces.emplace_back(buffer.data ? buffer.data : "", buffer.length);
    }
    ADD_FAILURE() << "the source never ended";
    return pieces;
}

}  // namespace

TEST(FileDataSource, StreamsHeadThenFileInPieces)
{
    TempFolder folder;
    // Two full pieces and 10 bytes more, so the last fill is a short one.
    std::string bytes(2 * CFileDataSource::kPiece + 10, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    const std::string path = folder.Write("stored", bytes);
    // The head is not counted against kPiece: "name.zip\r\n" is 10 bytes, so the first fill holds
    // 10 + kPiece. An empty file still sends its head, and with neither head nor content the very
    // first Fill returns false.
    struct Case {
        std::string content;
        std::string head;
        std::vector<size_t> sizes;  // of each fill
    } cases[] = {
        {bytes, "name.zip\r\n", {10 + CFileDataSource::kPiece, CFileDataSource::kPiece, 10}},
        {bytes, "", {CFileDataSource::kPiece, CFileDataSource::kPiece, 10}},
        {"", "only a head\r\n", {13}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        // The content must be in place before the source is constructed, because the constructor
        // already opens the file.
        folder.Write("stored", c.content);
        CFileDataSource source(path, c.head);
        ASSERT_TRUE(source.IsOpen());
        EXPECT_EQ(source.IsReady(), 1);
        std::vector<std::string> pieces = Drain(source);
        std::vector<size_t> sizes;
        std::string all;
        for (const std::string& piece : pieces) {
            sizes.push_back(piece.size());
            all += piece;
        }
        EXPECT_EQ(sizes, c.sizes) << c.head;
        EXPECT_EQ(all, c.head + c.content) << c.head;
        // Reaching the end closes the file, but under the default fate it stays on disk.
        EXPECT_FALSE(source.IsOpen());
        EXPECT_TRUE(folder.Exists("stored"));
    }
}

// A file that can't be opened is not an error to the reader: the head comes in one fill and then
// the source ends, or it ends at once if there is no head.
TEST(FileDataSource, MissingFileGivesTheHeadAlone)
{
    TempFolder folder;
    CFileDataSource source(folder.Path("missing"), "head\r\n");
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(Drain(source), std::vector<std::string>{"head\r\n"});
    CFileDataSource bare(folder.Path("missing"));
    EXPECT_TRUE(Drain(bare).empty());
}

TEST(FileDataSource, AFileMadeForTheAnswerGoesWithTheSource)
{
    TempFolder folder;
    // Five bytes past one piece, so Position can be checked both midway, at kPiece, and at the
    // end.
    const std::string content(CFileDataSource::kPiece + 5, 'x');
    const struct {
        CFileDataSource::FileFate fate;
        bool stays;
    } cases[] = {{CFileDataSource::kKeepFile, true}, {CFileDataSource::kDeleteFile, false}};
    for (const auto& c : cases) {
        const std::string path = folder.Write("download", content);
        {
            // The inner block ends the source's life before the last check, since the fate is
            // carried out on destruction.
            CFileDataSource source(path, "", c.fate);
            EXPECT_EQ(source.Size(), static_cast<int64_t>(content.size()));
            CStr buffer;
            ASSERT_TRUE(source.Fill(buffer));
            EXPECT_EQ(source.Position(), CFileDataSource::kPiece);
            Drain(source);
            EXPECT_EQ(source.Position(), static_cast<int64_t>(content.size()));
            // Even with kDeleteFile the drained file is still there; it goes only when the source
            // does.
            EXPECT_TRUE(folder.Exists("download"));
        }
        EXPECT_EQ(folder.Exists("download"), c.stays) << c.fate;
    }
    // A default-constructed source has no file and no head, and must answer these calls with zeros
    // and an immediate end.
    CFileDataSource empty;
    EXPECT_FALSE(empty.IsOpen());
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(empty.Position(), 0);
    EXPECT_TRUE(Drain(empty).empty());
}
