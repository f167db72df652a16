/*
 * Checks that memory and file streams behave alike when read through a window of buffered bytes,
 * written, patched in place and cut, and then what is peculiar to each. The parameterized tests
 * get an empty stream or one filled with known bytes from the fixture, and read results back after
 * a rewind. The file tests also compare the stream's size with the file on disk, which tells
 * pending writes from those already out. The last tests hand streams to a plain text document,
 * which takes them over and owns its data source.
 */
#include "foundation/files/file_info.h"
#include "foundation/files/file_stream.h"
#include "foundation/text/markup_escape.h"
#include "foundation/files/mem_stream.h"
#include "foundation/files/plain_text_document.h"
#include "tests/support/temp_folder.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

// Makes letters that depend on their position, so that bytes read from a wrong offset differ.
// Within 26 bytes each letter occurs once, and the next 26 are shifted by one: byte 0 is "a", byte
// 1 "h", byte 26 "b". The whole repeats only after 676 bytes.
std::string Pattern(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// Selects the class that the fixture builds; each TEST_P body runs once for either value.
enum class Kind { Memory, File };

// The same behaviour is asked of both kinds of stream.
class BothStreams : public ::testing::TestWithParam<Kind> {
protected:
    // A member of the fixture, so the files outlast the streams, which the test bodies hold in
    // local variables.
    TempFolder folder;

    // An empty stream taking writes.
    std::unique_ptr<CStream> NewStream()
    {
        if (GetParam() == Kind::Memory)
            return std::make_unique<CMemStream>();
        auto stream = std::make_unique<CFileStream>();
        // The tests also read such a stream back, so the file behind this mode must be open for
        // reading as well as writing.
        EXPECT_EQ(kStreamOk, stream->Open(folder.Path("new.dat").c_str(), kOpenWriteTruncate));
        return stream;
    }

    // A stream for reading content.
    std::unique_ptr<CStream> StreamOver(const std::string& content)
    {
        if (GetParam() == Kind::Memory) {
            auto stream = std::make_unique<CMemStream>();
            // Fills the buffer directly because a Write would leave the position behind the
            // content, and the tests expect to start reading at 0.
            stream->buffer.Set(static_cast<int32_t>(content.size()), content.data());
            return stream;
        }
        auto stream = std::make_unique<CFileStream>();
        EXPECT_EQ(kStreamOk, stream->Open(folder.Write("old.dat", content).c_str(), kOpenRead));
        return stream;
    }

    // Rewinds first, since after writes the position stands at the end and ReadRest would find
    // nothing. Writes still pending in a file stream must be part of the result too.
    static std::string ReadAllFromStart(CStream& stream)
    {
        CStr out;
        EXPECT_EQ(kStreamOk, stream.Rewind());
        EXPECT_EQ(kStreamOk, stream.ReadRest(&out));
        return Text(out);
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, BothStreams, ::testing::Values(Kind::Memory, Kind::File),
                         [](const auto& info) { return info.param == Kind::Memory ? "Memory" : "File"; });

TEST_P(BothStreams, WindowsWalkTheStreamAndStopAtTheEnd)
{
    const std::string content = Pattern(100);
    auto stream = StreamOver(content);
    CStr* window = nullptr;
    // Two windows of 40 leave 20 of the 100 bytes. Tell names the position behind the window, not
    // its start: 40 after the first and 80 after the second.
    for (int32_t start : {0, 40}) {
        ASSERT_EQ(kStreamOk, stream->ReadWindow(40, &window));
        EXPECT_EQ(content.substr(start, 40), Text(*window));
        EXPECT_EQ(start + window->length, stream->Tell());
    }
    const char* data = nullptr;
    int32_t length = 0;
    // Asks for 40 bytes and gets the 20 that remain. A short count is a success, so callers must
    // use the length they are given.
    ASSERT_EQ(kStreamOk, stream->ReadChunk(40, &data, &length));
    EXPECT_EQ(content.substr(80), std::string(data, length));
    if (GetParam() == Kind::Memory) {
        EXPECT_EQ(kStreamNoData, stream->ReadWindow(40, &window));
        EXPECT_EQ(content.substr(80), Text(stream->window));  // left as it was
        const char* data = "unchanged";
        int32_t length = 9;
        // On kStreamNoData neither output is touched, so the values set before the call must come
        // back as they were.
        EXPECT_EQ(kStreamNoData, stream->ReadChunk(40, &data, &length));
        EXPECT_STREQ("unchanged", data);
        EXPECT_EQ(9, length);
    } else {
        EXPECT_EQ(kStreamOk, stream->ReadWindow(40, &window));
        EXPECT_EQ(0, window->length);  // an empty window at the end of a file
    }
    EXPECT_EQ(100, stream->Tell());
}

TEST_P(BothStreams, RangesComeFromTheWindowOrARereadOne)
{
    const std::string content = Pattern(120000);
    auto stream = StreamOver(content);
    ASSERT_EQ(kStreamOk, stream->ReadWindow(40, nullptr));
    int32_t available = -1;
    const char* inside = stream->GetRange(10, 5, &available);
    // Compares addresses, not bytes, to show that a range inside the window is served from it
    // without another read or a copy.
    EXPECT_EQ(stream->window.data + 10, inside);
    EXPECT_EQ(5, available);
    EXPECT_EQ(10, stream->PositionOf(inside));

    // Outside the window: a window of 16,384 bytes is read from the position.
    const char* far = stream->GetRange(100000, 5, &available);
    ASSERT_NE(nullptr, far);
    EXPECT_EQ(5, available);
    EXPECT_EQ(content.substr(100000, 5), std::string(far, 5));
    EXPECT_EQ(16384, stream->window.length);
    // GetRange moves the position: after reading a new window the stream stands behind it, at
    // 116384.
    EXPECT_EQ(100000 + 16384, stream->Tell());
    EXPECT_EQ(100003, stream->PositionOf(far + 3));
    // The reload ended the window that this pointer came from. A pointer from GetRange is good
    // only until the next call that may read.
    EXPECT_EQ(-1, stream->PositionOf(inside));

    // A long range gets the range plus 4 KB; the tail of the stream what is left.
    ASSERT_NE(nullptr, stream->GetRange(50000, 20000, &available));
    // 20000 bytes asked for plus 4096 make 24096.
    EXPECT_EQ(24096, stream->window.length);
    const char* tail = stream->GetRange(119990, 100, &available);
    ASSERT_NE(nullptr, tail);
    // Only 10 bytes lie between 119990 and the end at 120000, so the caller must go by this count
    // and not by the 100 it asked for.
    EXPECT_EQ(10, available);
    EXPECT_EQ(content.substr(119990), std::string(tail, available));
    // That window reaches the end: a range that begins in it and runs past
    // the end is served from it, not read again.
    EXPECT_EQ(tail + 5, stream->GetRange(119995, 200, &available));
    EXPECT_EQ(5, available);

    // 120000 is the size itself, the first position without a byte, and is refused like those
    // beyond it. The count is set to 0 on refusal, which the starting value of -1 makes visible.
    for (int32_t position : {-1, 120000, 500000}) {
        available = -1;
        EXPECT_EQ(nullptr, stream->GetRange(position, 5, &available)) << position;
        EXPECT_EQ(0, available) << position;
    }
}

TEST_P(BothStreams, SeekDropsTheWindowSoRangesAreNeverStale)
{
    const std::string content = Pattern(1000);
    auto stream = StreamOver(content);
    ASSERT_EQ(kStreamOk, stream->ReadWindow(40, nullptr));
    // The start of the window follows from the position less the window's length. Had its 40 bytes
    // been kept, they would now pass for [460, 500), and position 470 would yield the byte from
    // position 10.
    ASSERT_EQ(kStreamOk, stream->Seek(500));
    EXPECT_EQ(500, stream->Tell());
    int32_t available = 0;
    // [470, 475) would fall inside the old window had it kept its bytes.
    const char* range = stream->GetRange(470, 5, &available);
    ASSERT_NE(nullptr, range);
    EXPECT_EQ(content.substr(470, 5), std::string(range, 5));

    // The pointer lies two bytes into a range that began at 470, so the stream goes to 472.
    ASSERT_EQ(kStreamOk, stream->SeekToPointer(range + 2));
    CStr* window = nullptr;
    ASSERT_EQ(kStreamOk, stream->ReadWindow(3, &window));
    EXPECT_EQ(content.substr(472, 3), Text(*window));
    // This pointer leads into the test's own string, outside the window, so no position can be
    // derived from it.
    EXPECT_EQ(kStreamFailed, stream->SeekToPointer(content.data()));
}

TEST_P(BothStreams, LengthFieldIsPatchedInPlace)
{
    auto stream = NewStream();
    // The 26 header bytes put the ten blanks of the length field at 26 to 35 and the body at 36,
    // for 1036 bytes in all.
    const std::string header(26, 'H');
    const std::string body = Pattern(1000);
    ASSERT_EQ(kStreamOk, stream->Write(header.data(), 26));
    ASSERT_EQ(kStreamOk, stream->WriteString("          "));
    ASSERT_EQ(kStreamOk, stream->Write(body.data(), 1000));
    // A value of -1 writes the size of the whole stream, here 1036, right-aligned in ten
    // characters.
    ASSERT_EQ(kStreamOk, stream->WriteLengthField(26, -1));
    ASSERT_EQ(kStreamOk, stream->WriteLengthField(0, 42));
    EXPECT_EQ(1036, stream->GetSize());
    const std::string written = ReadAllFromStart(*stream);
    EXPECT_EQ("      1036", written.substr(26, 10));
    EXPECT_EQ("        42", written.substr(0, 10));
    EXPECT_EQ(body, written.substr(36));

    // A field must fit ten characters and lie inside what was written.
    EXPECT_EQ(kStreamFailed, stream->WriteLengthField(0, INT32_MIN));
    if (GetParam() == Kind::Memory) {
        // A field at 1030 would need bytes up to 1040, but only 1036 were written.
        EXPECT_EQ(kStreamFailed, stream->WriteLengthField(1030, 5));
    }
    // A refused field must leave no part of itself behind.
    EXPECT_EQ(written, ReadAllFromStart(*stream));
}

TEST_P(BothStreams, WritesAfterALengthFieldGoOnAtTheEnd)
{
    // A message file: its two fields are patched once the data are in,
    // after a look at them, and the envelope follows the data.
    auto stream = NewStream();
    const std::string body = Pattern(5000);
    // Ten bytes for each field: the letters A hold 0 to 9 and the letters B 10 to 19, so a patch
    // at a wrong place leaves letters standing.
    ASSERT_EQ(kStreamOk, stream->WriteString("AAAAAAAAAABBBBBBBBBB"));
    ASSERT_EQ(kStreamOk, stream->Write(body.data(), 5000));
    ASSERT_EQ(kStreamOk, stream->Seek(20));
    int32_t available = 0;
    // Reading from 0 moves the position away from the end. Neither this nor the patch that follows
    // may decide where the envelope lands.
    ASSERT_NE(nullptr, stream->GetRange(0, 100, &available));
    ASSERT_EQ(kStreamOk, stream->WriteLengthField(10, 5000));
    ASSERT_EQ(kStreamOk, stream->WriteString("<envelope/>"));
    // Patches the front after the envelope has been written; the final "!" must still land behind
    // the envelope, not at byte 10.
    ASSERT_EQ(kStreamOk, stream->WriteLengthField(0, 7));
    ASSERT_EQ(kStreamOk, stream->WriteString("!"));
    EXPECT_EQ("         7      5000" + body + "<envelope/>!", ReadAllFromStart(*stream));
}

TEST_P(BothStreams, StartOffsetMakesALaterByteTheFirst)
{
    const std::string content = Pattern(200);
    auto stream = StreamOver(content);
    CStr* window = nullptr;
    ASSERT_EQ(kStreamOk, stream->ReadWindow(40, &window));
    // Counting now begins at byte 26 of the content. The bytes already read stay in the window, so
    // the position turns from 40 into 14 and the size from 200 into 174.
    stream->SetStart(26);
    int32_t available = 0;
    const char* range = stream->GetRange(0, 5, &available);
    ASSERT_NE(nullptr, range);
    EXPECT_EQ(content.substr(26, 5), std::string(range, 5));
    EXPECT_EQ(window->data + 26, range);  // still the same window
    EXPECT_EQ(14, stream->Tell());
    EXPECT_EQ(174, stream->GetSize());

    // Position 100 now means byte 126 of the content.
    ASSERT_EQ(kStreamOk, stream->Seek(100));
    ASSERT_EQ(kStreamOk, stream->ReadWindow(4, &window));
    EXPECT_EQ(content.substr(126, 4), Text(*window));
    // The new offset takes the place of the old one and is not added to it. The window still holds
    // bytes 126 to 129, so its start becomes 96 and the position behind it 100.
    stream->SetStart(30);
    EXPECT_EQ(100, stream->Tell());  // the window keeps naming the same bytes
    EXPECT_EQ(96, stream->PositionOf(window->data));
}

TEST_P(BothStreams, EscapedAndReplacedWritesAndTruncate)
{
    auto stream = NewStream();
    ASSERT_EQ(kStreamOk, stream->WriteEscaped("a<b&c", 5, kEscapeXml));
    // Each length stands before its text: one byte to look for, two to put in its place. Both dots
    // are replaced, giving "x--y--z". With the 12 escaped characters before it that makes 19.
    ASSERT_EQ(kStreamOk, stream->WriteReplaced("x.y.z", 1, ".", 2, "--"));
    EXPECT_EQ("a&lt;b&amp;cx--y--z", ReadAllFromStart(*stream));
    EXPECT_EQ(19, stream->GetSize());

    // The cut counts bytes as written, not as they were before escaping, so 5 keeps "a&lt;" and
    // nothing of the "b".
    ASSERT_EQ(kStreamOk, stream->Truncate(5));
    EXPECT_EQ(5, stream->GetSize());
    EXPECT_EQ("a&lt;", ReadAllFromStart(*stream));
}

TEST_P(BothStreams, CopyFromWritesEveryByteOnce)
{
    const std::string content = Pattern(2500000);
    CMemStream source;
    source.buffer.Set(static_cast<int32_t>(content.size()), content.data());
    auto target = NewStream();
    ASSERT_EQ(kStreamOk, target->CopyFrom(&source));
    // A null source counts as a success that adds nothing, so the size checked next must still be
    // that of the first copy.
    ASSERT_EQ(kStreamOk, target->CopyFrom(nullptr));
    EXPECT_EQ(2500000, target->GetSize());
    EXPECT_TRUE(ReadAllFromStart(*target) == content);
    // A stream cannot be copied into itself; the copy would be reading from what it is extending.
    EXPECT_EQ(kStreamFailed, target->CopyFrom(target.get()));
}

TEST(MemStream, ALargeWriteReservesLittleMoreThanItsSize)
{
    const std::string content = Pattern(8 * 1024 * 1024);
    CMemStream stream;
    // This form takes the length first, where the other tests pass the data first; both must be
    // accepted.
    ASSERT_EQ(kStreamOk, stream.Write(static_cast<int32_t>(content.size()), content.data()));
    EXPECT_EQ(static_cast<int32_t>(content.size()), stream.GetSize());
    // Growing by doubling could leave megabytes unused behind one large write. At most 16 spare
    // bytes are allowed.
    EXPECT_LE(stream.buffer.capacity, stream.buffer.length + 16);
}

TEST(FileStream, WritesAreBufferedUntilTheyPass128KB)
{
    TempFolder folder;
    const std::string path = folder.Path("buffered.dat");
    // One block stays below the limit of 131072 bytes, and two together pass it.
    const std::string block = Pattern(100000);
    CFileStream stream;
    ASSERT_EQ(kStreamOk, stream.Open(path.c_str(), kOpenWriteTruncate));
    ASSERT_EQ(kStreamOk, stream.Write(block.data(), 100000));
    EXPECT_EQ(100000, stream.GetSize());
    // The size known to the stream includes pending bytes, while the file on disk is still empty.
    EXPECT_EQ(0, GetFileLength(path.c_str()));
    ASSERT_EQ(kStreamOk, stream.Write(block.data(), 100000));
    // Once the limit is passed both blocks go out whole, not just the part above it.
    EXPECT_EQ(200000, GetFileLength(path.c_str()));
    ASSERT_EQ(kStreamOk, stream.Write("tail", 4));
    // The count begins again after that, so these four bytes wait for the close.
    EXPECT_EQ(200000, GetFileLength(path.c_str()));
    EXPECT_EQ(kStreamOk, stream.Close());
    EXPECT_EQ(200004, GetFileLength(path.c_str()));
}

TEST(FileStream, PendingWritesLandBeforeAnyRead)
{
    TempFolder folder;
    CFileStream stream;
    ASSERT_EQ(kStreamOk, stream.Open(folder.Path("mixed.dat").c_str(), kOpenWriteTruncate));
    ASSERT_EQ(kStreamOk, stream.WriteString("first part;"));
    CStr* window = nullptr;
    ASSERT_EQ(kStreamOk, stream.ReadWindow(100, &window));  // at the end: nothing
    EXPECT_EQ(0, window->length);
    ASSERT_EQ(kStreamOk, stream.WriteString("second part"));
    // The stream holds 22 bytes now, so a read from 6 must give the last 16, across the border
    // between the two writes.
    ASSERT_EQ(kStreamOk, stream.Seek(6));
    ASSERT_EQ(kStreamOk, stream.ReadWindow(100, &window));
    EXPECT_EQ("part;second part", Text(*window));

    // Reopening writes what is pending first.
    ASSERT_EQ(kStreamOk, stream.WriteString("!"));
    ASSERT_EQ(kStreamOk, stream.OpenMode(kOpenRead));
    // The 22 bytes and the "!" make 23; a reopen that dropped the pending byte would show 22.
    EXPECT_EQ(23, stream.GetSize());
    EXPECT_EQ("first part;second part!", folder.Read("mixed.dat"));
}

// The rest of a file comes whole from any position, whatever its length
// beside the read buffer, with what another writer added since the open.
TEST(FileStream, ReadRestTakesTheWholeRestAndWhatWasAddedSinceTheOpen)
{
    TempFolder folder;
    // The sizes below are built around this value: one less, equal, one more and several times as
    // much, because mistakes in refilling a buffer appear at its borders.
    constexpr int32_t kBuffer = CFileStream::kDefaultBufferSize;
    const struct {
        int32_t size;
        int32_t from;
        int32_t addedLater;
    } cases[] = {
        {0, 0, 0},           {1, 0, 0},          {300, 17, 0},        {kBuffer - 1, 0, 0},
        {kBuffer, 0, 0},     {kBuffer + 1, 0, 0}, {kBuffer + 1, 1, 0}, {3 * kBuffer + 5, 100, 0},
        {0, 0, 1},           {300, 300, 10},     {300, 17, kBuffer},  {kBuffer, 0, 2 * kBuffer + 3},
    };
    for (const auto& c : cases) {
        // Builds the final content at once. The first part is written before the open and the rest
        // appended after it, so the expected text is simply the content from the starting position
        // on.
        const std::string content = Pattern(static_cast<size_t>(c.size + c.addedLater));
        const std::string path = folder.Write("rest.dat", content.substr(0, static_cast<size_t>(c.size)));
        CFileStream stream;
        ASSERT_EQ(kStreamOk, stream.Open(path.c_str(), kOpenRead));
        // The ofstream is a temporary, destroyed at the end of this statement, so its bytes have
        // been written out before the stream reads.
        std::ofstream(path, std::ios::binary | std::ios::app) << content.substr(static_cast<size_t>(c.size));
        ASSERT_EQ(kStreamOk, stream.Seek(c.from));
        CStr out;
        ASSERT_EQ(kStreamOk, stream.ReadRest(&out));
        // Compares for truth instead of with EXPECT_EQ, which would print both texts in full on a
        // failure; the numbers below are enough to find the case.
        EXPECT_TRUE(Text(out) == content.substr(static_cast<size_t>(c.from)))
            << c.size << " from " << c.from << " with " << c.addedLater << " added: " << out.length;
    }
}

// The stream's own position decides where a write lands and where a read
// begins: a write after a seek overwrites in place, a read goes on behind
// it, a cut at -1 falls there, and a second stream over the same file
// keeps its own place.
TEST(FileStream, WritesAndReadsGoWhereTheStreamStands)
{
    // The first mode drops the old text at the open and the second keeps it, yet both have to end
    // with the same file.
    for (int mode : {kOpenWriteTruncate, kOpenReadWriteCreate}) {
        SCOPED_TRACE(mode);
        TempFolder folder;
        const std::string path = folder.Write("placed.dat", "left over from before");
        CFileStream stream;
        ASSERT_EQ(kStreamOk, stream.Open(path.c_str(), mode));
        ASSERT_EQ(kStreamOk, stream.Seek(0));
        ASSERT_EQ(kStreamOk, stream.WriteString("0123456789"));
        ASSERT_EQ(kStreamOk, stream.Seek(3));
        // Overwrites positions 3 and 4 and leaves the stream at 5, which is where the read that
        // follows begins.
        ASSERT_EQ(kStreamOk, stream.WriteString("ab"));
        CStr* window = nullptr;
        ASSERT_EQ(kStreamOk, stream.ReadWindow(3, &window));
        EXPECT_EQ("567", Text(*window));

        CFileStream other;
        // Opens the file by its path and finds "ab" there, since the read before it had to write
        // out what was pending. Its seek must not move the first stream, which stands at 8.
        ASSERT_EQ(kStreamOk, other.Open(path.c_str(), kOpenRead));
        ASSERT_EQ(kStreamOk, other.Seek(1));
        ASSERT_EQ(kStreamOk, other.ReadWindow(4, &window));
        EXPECT_EQ("12ab", Text(*window));

        // Cuts at position 8. In the mode that keeps the old text, this is also what removes its
        // end, which reached beyond the ten new bytes.
        ASSERT_EQ(kStreamOk, stream.Truncate(-1));
        EXPECT_EQ(8, stream.GetSize());
        ASSERT_EQ(kStreamOk, stream.WriteString("!"));
        ASSERT_EQ(kStreamOk, stream.Close());
        EXPECT_EQ("012ab567!", folder.Read("placed.dat"));
    }
}

TEST(FileStream, OpenModesSizesAndRefusals)
{
    TempFolder folder;
    const std::string path = folder.Write("existing.dat", Pattern(500));
    CFileStream stream;
    // No usable path gives kStreamFailed, while a path that cannot be opened gives
    // kStreamOpenFailed.
    EXPECT_EQ(kStreamFailed, stream.Open(nullptr, kOpenRead));
    EXPECT_EQ(kStreamFailed, stream.Open("", kOpenRead));
    EXPECT_EQ(kStreamOpenFailed, stream.Open(folder.Path("missing/x.dat").c_str(), kOpenRead));
    // With no file open a read reports that there are no data, but a seek reports a failure.
    EXPECT_EQ(kStreamNoData, stream.ReadWindow(10, nullptr));
    EXPECT_EQ(kStreamFailed, stream.Seek(0));

    ASSERT_EQ(kStreamOk, stream.Open(path.c_str(), kOpenAppend));
    EXPECT_EQ(500, stream.GetSize());
    // Append mode cannot overwrite: a length field would land at the end.
    EXPECT_EQ(kStreamFailed, stream.WriteLengthField(0, 7));
    ASSERT_EQ(kStreamOk, stream.WriteString("end"));
    EXPECT_EQ(503, stream.GetSize());
    ASSERT_EQ(kStreamOk, stream.Close());
    EXPECT_EQ(Pattern(500) + "end", folder.Read("existing.dat"));

    // Read-only modes take no writes instead of dropping them at the close.
    for (int mode : {kOpenRead, kOpenReadWrite}) {
        ASSERT_EQ(kStreamOk, stream.Open(path.c_str(), mode));
        // Here kOpenReadWrite takes no writes either, whatever its name suggests. The refusal
        // comes at the write, so the caller learns of it in time, and the size does not count the
        // refused bytes.
        EXPECT_EQ(kStreamFailed, stream.WriteString("lost")) << mode;
        EXPECT_EQ(503, stream.GetSize()) << mode;
    }
    ASSERT_EQ(kStreamOk, stream.Open(path.c_str(), kOpenReadWriteCreate));
    EXPECT_EQ(503, stream.GetSize());
    // The stream is still open when it is told to delete its file; no close is needed first.
    ASSERT_EQ(kStreamOk, stream.Delete());
    EXPECT_FALSE(FileExists(path.c_str()));
}

TEST(FileStream, WritesWithoutAFileReportTheFailureAtTheFlush)
{
    CFileStream stream;
    // Succeeds because a small write only fills the buffer, with no look at whether a file is
    // open. A caller learns of the loss only from Flush or Close, so their results have to be
    // checked.
    ASSERT_EQ(kStreamOk, stream.WriteString("nowhere to go"));
    EXPECT_EQ(13, stream.GetSize());
    EXPECT_EQ(kStreamFailed, stream.Flush(1));
    // The failed flush did not settle the matter: the close must report the failure again.
    EXPECT_EQ(kStreamFailed, stream.Close());
}

TEST(PlainTextDocument, LoadsAWholeStreamAndWritesItBack)
{
    TempFolder folder;
    const std::string content = Pattern(200000);  // several load windows
    // A raw pointer, because Load takes its address, takes the stream over and sets the pointer to
    // null. The test must not delete it.
    CStream* source = new CFileStream();
    ASSERT_EQ(kStreamOk,
              static_cast<CFileStream*>(source)->Open(folder.Write("doc.txt", content).c_str(), kOpenRead));
    CPlainTextDocument document;
    EXPECT_EQ(0, document.GetSize());
    EXPECT_EQ(1, document.notEmail);
    EXPECT_EQ(1, document.Load(&source));
    EXPECT_EQ(nullptr, source);
    EXPECT_EQ(200000, document.GetSize());

    CMemStream target;
    // The -1 stands for no limit here: all 200000 bytes arrive in the target.
    EXPECT_EQ(1, document.WriteTo(&target, -1));
    EXPECT_TRUE(Text(target.buffer) == content);
    EXPECT_EQ(nullptr, document.GetId());
    // The pointer has been null since Load, so there is no stream to attach and 0 comes back.
    EXPECT_EQ(0, document.AttachData(&source));
    EXPECT_EQ(1, document.ReleaseData());

    document.SetPath("store/doc.txt");
    EXPECT_STREQ("store/doc.txt", document.GetPath());
    document.SetPath(nullptr);
    EXPECT_EQ(nullptr, document.GetPath());

    // Loading again replaces the text.
    CStream* empty = new CMemStream();
    // An empty stream is a successful load, not a failure, and leaves none of the earlier 200000
    // bytes.
    EXPECT_EQ(1, document.Load(&empty));
    EXPECT_EQ(0, document.GetSize());
}

TEST(PlainTextDocument, OwnsItsDataSource)
{
    // A memory stream that tells when it is deleted.
    struct TrackedStream : CMemStream {
        // Points at a flag that lives outside the stream, since the stream itself is gone when the
        // test looks.
        bool* deleted;
        explicit TrackedStream(bool* deleted) : deleted(deleted) {}
        ~TrackedStream() override { *deleted = true; }
    };
    bool deleted = false;
    {
        // The inner block ends the document's life before the flag is checked.
        CPlainTextDocument document;
        // Put into the member directly, so the test covers only what the document's destruction
        // does with its source, not how Load treats one.
        document.dataSource = std::make_unique<TrackedStream>(&deleted);
        document.SetPath("a.txt");
    }
    EXPECT_TRUE(deleted);
}

}  // namespace
