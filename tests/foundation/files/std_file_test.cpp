/*
 * Exercises file access at three levels on real files in temporary folders: whole-file helpers
 * that can put a version line ahead of the data, opening by mode index or mode text, and the
 * CStdFile object with its path, position and cached file facts. Many checks write through one
 * route and read through another, often the folder's own Read and Write, so an error shared by a
 * writer and its reader would still show. Within a test the order matters, because later checks
 * start from the bytes and the position that earlier ones left behind. No folder is shared between
 * tests.
 */
#include "foundation/files/std_file.h"

#include "foundation/text/binstr.h"
#include "foundation/codecs/checksum.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_handle.h"
#include "foundation/files/file_info.h"

#include "tests/support/temp_folder.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Turns the buffer of ReadFileRaw into a string that can be compared by value. The returned length
// is used, not strlen, so NUL bytes inside the data survive. A null buffer becomes "<null>", which
// keeps a failed read apart from an empty body, whose buffer is not null.
std::string RawRead(const std::string& path, int32_t* major, int32_t* minor)
{
    char* data = nullptr;
    int32_t length = ReadFileRaw(path.c_str(), &data, major, minor);
    std::string text = data ? std::string(data, static_cast<size_t>(length)) : std::string("<null>");
    if (data) {
        // The terminator is not counted in the length: for "payload" the length is 7 and data[7]
        // must be 0.
        EXPECT_EQ(data[length], 0) << "no NUL behind the data";
    }
    // The reader hands the buffer over to its caller, who must release it with free, not delete.
    std::free(data);
    return text;
}

// ---- versioned whole files ----

struct VersionCase {
    // Measured with strlen in the test, so a case cannot hold a NUL byte.
    const char* data;
    int32_t major, minor;
    const char* onDisk;
};

TEST(FileData, WritesAndReadsVersionLines)
{
    TempFolder folder;
    // Version 1.0 gets no line, and a file without a line reads back as 1.0, so the first case
    // returns intact with no version on disk. Version 3.0 does get a line although its minor is 0.
    // Data that begin with digits or a newline check where the parser stops: from
    // "Ver3.0\n\nstarts" it may take only the first newline.
    const VersionCase cases[] = {
        {"payload", 1, 0, "payload"},
        {"payload", 1, 1, "Ver1.1\npayload"},
        {"123 starts with digits", 2, 7, "Ver2.7\n123 starts with digits"},
        {"\nstarts with an empty line", 3, 0, "Ver3.0\n\nstarts with an empty line"},
        {"x", 0, 12, "Ver0.12\nx"},
    };
    for (const VersionCase& c : cases) {
        std::string path = folder.Path("versioned");
        int32_t length = static_cast<int32_t>(std::strlen(c.data));
        // The result counts the data alone. "payload" at version 1.1 puts 14 bytes on disk, 7 of
        // them the line, and 7 comes back.
        EXPECT_EQ(WriteFileData(path.c_str(), length, c.data, "wb", c.major, c.minor), length);
        EXPECT_EQ(folder.Read("versioned"), c.onDisk);
        // No case expects -5, so a reader that left the two numbers unset would fail, even for
        // version 1.0.
        int32_t major = -5, minor = -5;
        EXPECT_EQ(RawRead(path, &major, &minor), c.data);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        // Without version pointers the line is data.
        EXPECT_EQ(RawRead(path, nullptr, nullptr), c.onDisk);
    }
}

struct FileParseCase {
    const char* onDisk;
    int32_t major, minor;
    const char* data;
};

TEST(FileData, ParsesVersionLinesOfEveryShape)
{
    TempFolder folder;
    // "Ver" alone is enough to be taken for a version line. "Version" loses those three letters,
    // has no digits to offer, and so gives 0.0 with "ion" left as data. A number that is absent
    // reads as 0, which differs from the 1.0 reported when there is no line.
    const FileParseCase cases[] = {
        {"no line at all", 1, 0, "no line at all"},
        {"Ver4.2\r\nwindows line end", 4, 2, "windows line end"},
        {"Ver10.20\n", 10, 20, ""},
        // Cut short: the parse stays inside the file.
        {"Ver", 0, 0, ""},
        {"Ver7", 7, 0, ""},
        {"Ver7.", 7, 0, ""},
        {"Version", 0, 0, "ion"},
    };
    for (const FileParseCase& c : cases) {
        // Written by the folder, not by WriteFileData, since that function would not produce the
        // broken lines wanted here.
        std::string path = folder.Write("parsed", c.onDisk);
        int32_t major = -5, minor = -5;
        EXPECT_EQ(RawRead(path, &major, &minor), c.data) << c.onDisk;
        EXPECT_EQ(major, c.major) << c.onDisk;
        EXPECT_EQ(minor, c.minor) << c.onDisk;

        // The object form must strip the same line as the raw form. Its result belongs to the
        // caller, hence the unique_ptr.
        std::unique_ptr<CStr> text(ReadFileData(path.c_str(), &major, &minor));
        EXPECT_EQ(Text(text.get()), c.data) << c.onDisk;
    }
}

TEST(FileData, ReadsTheVersionAloneAndRefusesBadArguments)
{
    TempFolder folder;
    std::string path = folder.Write("only", "Ver3.4\nbody");
    int32_t major = 0, minor = 0;
    // With no place to put the data, the version is still parsed, but the result is 0 although a
    // body of four bytes follows the line.
    EXPECT_EQ(ReadFileRaw(path.c_str(), nullptr, &major, &minor), 0);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 4);

    // A junk address that is never dereferenced. It shows that a failed read sets the pointer to
    // null, so a caller who frees it afterwards does no harm.
    char* data = reinterpret_cast<char*>(1);
    EXPECT_EQ(ReadFileRaw(folder.Path("missing").c_str(), &data, nullptr, nullptr), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(ReadFileRaw("", &data, nullptr, nullptr), 0);
    EXPECT_EQ(ReadFileRaw(nullptr, &data, nullptr, nullptr), 0);

    // Here a missing file gives an empty object, not null, so this form cannot tell a missing file
    // from an empty one.
    std::unique_ptr<CStr> missing(ReadFileData(folder.Path("missing").c_str(), nullptr, nullptr));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->length, 0);

    // A length of 0 (or bad arguments) leaves an existing file as it was.
    EXPECT_EQ(WriteFileData(path.c_str(), 0, "x"), 0);
    EXPECT_EQ(WriteFileData(path.c_str(), -1, "x"), 0);
    EXPECT_EQ(WriteFileData(path.c_str(), 1, nullptr), 0);
    EXPECT_EQ(WriteFileData("", 1, "x"), 0);
    EXPECT_EQ(folder.Read("only"), "Ver3.4\nbody");
    EXPECT_EQ(WriteFileData(folder.Path("no/such/folder").c_str(), 1, "x"), 0);
}

TEST(FileData, AppendsWithTheModeText)
{
    TempFolder folder;
    std::string path = folder.Path("log");
    // Both calls open the file anew, so the second text lands behind the first only because of
    // "ab". No version line comes between them, which leaves exactly six letters.
    EXPECT_EQ(WriteFileData(path.c_str(), 3, "one", "ab"), 3);
    EXPECT_EQ(WriteFileData(path.c_str(), 3, "two", "ab"), 3);
    EXPECT_EQ(folder.Read("log"), "onetwo");
}

TEST(FileData, ChecksumsTheWholeContent)
{
    TempFolder folder;
    std::string content(100000, 'q');
    // A checksum that took the content for a C string would stop after 500 of the 100000 bytes and
    // give another value.
    content[500] = 0;
    std::string path = folder.Write("sum", content);
    EXPECT_EQ(GetFileCRC(path.c_str()), Crc32(static_cast<int32_t>(content.size()), content.data()));
    EXPECT_EQ(GetFileCrc16(path.c_str()), Crc16(static_cast<int32_t>(content.size()), content.data()));
    // A missing file yields 0, which is also a possible checksum, so 0 alone does not tell a
    // caller which of the two it met.
    EXPECT_EQ(GetFileCRC(folder.Path("missing").c_str()), 0u);
}

// ---- the open-mode table ----

TEST(FileHandle, ModesCreateTruncateAndAppendAsTheTableSays)
{
    TempFolder folder;
    std::string path = folder.Path("modes");

    // The file does not exist yet, so these null results show that neither mode creates it. They
    // have to stay ahead of the creating open below.
    EXPECT_EQ(OpenFileMode(path.c_str(), kOpenRead), nullptr);
    EXPECT_EQ(OpenFileMode(path.c_str(), kOpenReadWrite), nullptr);
    EXPECT_EQ(OpenFileMode(path.c_str(), 5), nullptr);
    EXPECT_EQ(OpenFileMode(nullptr, kOpenRead), nullptr);

    // Index 2 creates a missing file and keeps an existing one whole.
    FILE* created = OpenFileMode(path.c_str(), kOpenReadWriteCreate);
    ASSERT_NE(created, nullptr);
    std::fputs("kept", created);
    std::fclose(created);
    FILE* reopened = OpenFileMode(path.c_str(), kOpenReadWriteCreate);
    ASSERT_NE(reopened, nullptr);
    std::fclose(reopened);
    EXPECT_EQ(folder.Read("modes"), "kept");

    FILE* appended = OpenFileMode(path.c_str(), kOpenAppend);
    ASSERT_NE(appended, nullptr);
    std::fputs("+more", appended);
    // fputs may leave the text in the stream's own buffer; fclose is what makes it visible to
    // folder.Read on the next line.
    std::fclose(appended);
    EXPECT_EQ(folder.Read("modes"), "kept+more");

    FILE* truncated = OpenFileMode(path.c_str(), kOpenWriteTruncate);
    ASSERT_NE(truncated, nullptr);
    // Nothing was written through this stream, so the empty file found next is the work of the
    // open itself.
    std::fclose(truncated);
    EXPECT_EQ(folder.Read("modes"), "");

    // Streams are not inherited by spawned programs.
    FILE* stream = OpenFileMode(path.c_str(), kOpenRead);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC);
    std::fclose(stream);
}

TEST(FileHandle, DescriptorModesFollowTheModeText)
{
    TempFolder folder;
    std::string path = folder.Path("desc");
    CFileDesc desc;
    // "rb+" selects the first such row, which does not create.
    EXPECT_FALSE(desc.Open(path.c_str(), "rb+"));
    // A text outside the table selects read and write without creating.
    EXPECT_FALSE(desc.Open(path.c_str(), "zz"));
    // The file is still missing at this point, so success shows that the append text creates it.
    EXPECT_TRUE(desc.Open(path.c_str(), "ab"));
    ASSERT_EQ(write(desc.descriptor, "abcdefg", 7), 7);
    EXPECT_TRUE(desc.Close());

    // Index 3 creates but, unlike the stream form, does not truncate.
    EXPECT_TRUE(desc.OpenIndex(path.c_str(), kOpenWriteTruncate));
    desc.Close();
    // The seven bytes from the append are still there, which shows that the open by index did not
    // cut the file.
    EXPECT_EQ(folder.Read("desc"), "abcdefg");

    ASSERT_TRUE(desc.Open(path.c_str(), "rb"));
    // Read takes an item size and an item count and returns whole items. Three items of two bytes
    // use six of the seven bytes and give 3, not 6; the "g" left over is half an item and gives 0.
    char items[6];
    EXPECT_EQ(desc.Read(items, 2, 3), 3u);
    EXPECT_EQ(std::string(items, 6), "abcdef");
    EXPECT_EQ(desc.Read(items, 2, 3), 0u);  // one byte left: no whole item
}

TEST(FileHandle, ReadLineRemovesLineEnds)
{
    TempFolder folder;
    // The three lines end in CR LF, in a bare LF and in nothing. The last one must still be
    // delivered, and only the call after it may end the loop.
    std::string path = folder.Write("lines", "one\r\ntwo\nthree");
    FILE* stream = OpenStream(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    char line[64];
    std::vector<std::string> lines;
    while (ReadLine(line, sizeof(line), stream))
        lines.push_back(line);
    std::fclose(stream);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
}

// ---- CStdFile ----

TEST(StdFile, ReadLineSplitsAtEveryLineEnd)
{
    // ReadLine returns whether it met a line end, not whether it got text. "last" arrives together
    // with false, so a caller that drops the text on false loses an unterminated last line.
    struct Case {
        std::string content;
        std::vector<std::pair<std::string, bool>> lines;  // text, line end met
    };
    // CR, LF and CR LF each count as one end. "\n\r\r\n" therefore splits into LF, CR and CR LF,
    // which is three empty lines, followed by the empty remainder with false.
    const Case cases[] = {
        {"a\r\nb\rc\n", {{"a", true}, {"b", true}, {"c", true}, {"", false}}},
        {"last", {{"last", false}}},
        {"\n\r\r\n", {{"", true}, {"", true}, {"", true}, {"", false}}},
        {"x\r", {{"x", true}, {"", false}}},
        {"", {{"", false}}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        std::string path = folder.Write("lines", c.content);
        CStdFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kOpenRead));
        // One string serves all calls of a case, so text that a call failed to replace would show
        // up in the next comparison.
        CStr line;
        for (const auto& [text, ended] : c.lines) {
            EXPECT_EQ(file.ReadLine(&line), ended) << c.content;
            EXPECT_EQ(Text(&line), text) << c.content;
        }
    }
    CStdFile closed;
    // Starts with text in it to show that a closed file still empties the output, which keeps an
    // old line from being taken for a new one.
    CStr line("stale");
    EXPECT_FALSE(closed.ReadLine(&line));
    EXPECT_EQ(line.length, 0);
}

TEST(StdFile, PartialReadsAndWrites)
{
    TempFolder folder;
    std::string path = folder.Path("partial");
    // Constructing with a path only stores it. Reopen then uses that path, and its mode creates
    // the file.
    CStdFile file(path.c_str());
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(file.Reopen(kOpenReadWriteCreate));

    EXPECT_TRUE(file.WriteString("0123456789", 0));
    // Pending writes count in the length and are read back.
    EXPECT_EQ(file.GetLength(), 10);
    std::unique_ptr<CStr> head(file.ReadAt(0, 4));
    EXPECT_EQ(Text(head.get()), "0123");
    // ReadN goes on where ReadAt stopped: from position 4 it takes "456" and leaves the position
    // at 7.
    std::unique_ptr<CStr> next(file.ReadN(3));
    EXPECT_EQ(Text(next.get()), "456");

    // A write right after a read lands at the current position.
    EXPECT_TRUE(file.WriteString("ab", 1));
    // "ab" replaced the bytes at 7 and 8, so the "9" behind them remains. Asking for 100 bytes
    // gives the ten that exist.
    std::unique_ptr<CStr> all(file.ReadAt(0, 100));
    EXPECT_EQ(Text(all.get()), "0123456ab9");

    // WriteAt refuses position 0, unlike ReadAt.
    EXPECT_FALSE(file.WriteAt(0, CStr("zz"), 1));
    // Three bytes at position 8 replace "b9" and lengthen the file by one, to 11. The file is
    // still open when the folder reads it by path, so the bytes must have left the object's buffer
    // by then.
    EXPECT_TRUE(file.WriteAt(8, CStr("XYZ"), 1));
    EXPECT_EQ(folder.Read("partial"), "0123456aXYZ");

    // Read adds to the string and returns only the count of new bytes, so "<" stays in front.
    // After three bytes from position 2 the position is 5, and six of the eleven bytes are left
    // for the next call.
    CStr appended("<");
    EXPECT_EQ(file.Seek(2, SEEK_SET), 0);
    EXPECT_EQ(file.Read(3, &appended), 3);
    EXPECT_EQ(Text(&appended), "<234");
    EXPECT_EQ(file.Read(100, &appended), 6);
    EXPECT_EQ(file.Read(100, &appended), 0);

    // A negative position gives null, while a negative count below gives an empty object, so
    // callers of ReadAt have to check for null.
    EXPECT_EQ(file.ReadAt(-1, 3), nullptr);
    std::unique_ptr<CStr> negative(file.ReadN(-3));
    ASSERT_NE(negative, nullptr);
    EXPECT_EQ(negative->length, 0);

    // Truncate(-1) cuts at the current position, so the seek decides what stays: bytes 0 to 4. If
    // the seek failed, && would keep the cut from running at a wrong place.
    EXPECT_TRUE(file.Seek(5, SEEK_SET) == 0 && file.Truncate(-1));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(folder.Read("partial"), "01234");

    // A closed file reads nothing and writes only nothing.
    EXPECT_EQ(file.ReadN(3), nullptr);
    EXPECT_EQ(file.Read(3, &appended), 0);
    EXPECT_TRUE(file.Write(0, "", 0));
    EXPECT_FALSE(file.WriteString("x", 0));
    EXPECT_TRUE(file.WriteStr(CStr(), 0));
    EXPECT_FALSE(file.WriteAt(1, CStr("x"), 0));
    // Seek reports 0 even with no file open, so its result does not prove that a file is there.
    EXPECT_EQ(file.Seek(0, SEEK_SET), 0);
    EXPECT_FALSE(file.Truncate(0));
}

TEST(StdFile, WholeFilesLargerThanOnePiece)
{
    TempFolder folder;
    std::string content;
    // The letters repeat every 26 bytes, which divides no power of two. A block dropped or
    // repeated at such a size therefore shifts the letters and is noticed.
    for (int i = 0; i < 300000; ++i)
        content += static_cast<char>('a' + i % 26);
    content[70000] = 0;
    std::string path = folder.Path("large");

    CStdFile writer;
    ASSERT_TRUE(writer.Open(path.c_str(), kOpenWriteTruncate));
    EXPECT_TRUE(writer.Write(static_cast<int32_t>(content.size()), content.data(), 1));
    writer.Close();
    EXPECT_EQ(folder.Read("large"), content);

    CStdFile reader(path.c_str());
    // The reader was never opened; ReadAll opens it from its path and leaves it open.
    std::unique_ptr<CStr> all(reader.ReadAll());
    EXPECT_EQ(Text(all.get()), content);
    EXPECT_TRUE(reader.IsOpen());
    // Once open, ReadAll starts again from the beginning.
    std::unique_ptr<CStr> again(reader.ReadAll());
    EXPECT_EQ(Text(again.get()), content);

    // The range covers bytes 69998 to 70002, with the NUL at 70000 in its middle, so the text must
    // be carried by length.
    std::unique_ptr<CStr> middle(reader.ReadAt(69998, 5));
    EXPECT_EQ(Text(middle.get()), content.substr(69998, 5));

    CStdFile missing(folder.Path("missing").c_str());
    EXPECT_EQ(missing.ReadAll(), nullptr);
}

TEST(StdFile, RenameNeverReplacesButMoveReplaceDoes)
{
    TempFolder folder;
    std::string source = folder.Write("source", "new");
    std::string target = folder.Write("target", "old");

    CStdFile file(source.c_str());
    ASSERT_TRUE(file.Open(source.c_str(), kOpenRead));
    // A refused rename leaves both files and the stored path alone but closes the handle, so the
    // caller has to open the file again before going on.
    EXPECT_FALSE(file.Rename(target.c_str()));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_STREQ(file.GetPath(), source.c_str());
    EXPECT_EQ(folder.Read("target"), "old");
    EXPECT_EQ(folder.Read("source"), "new");

    EXPECT_TRUE(file.MoveReplace(target.c_str()));
    EXPECT_STREQ(file.GetPath(), target.c_str());
    EXPECT_EQ(folder.Read("target"), "new");
    EXPECT_FALSE(folder.Exists("source"));

    std::string renamed = folder.Path("renamed");
    EXPECT_TRUE(file.Rename(renamed.c_str()));
    EXPECT_STREQ(file.GetPath(), renamed.c_str());

    // MoveTo leaves the object on its old path.
    std::string moved = folder.Path("sub/moved");
    // The folder "sub" does not exist beforehand, so the move has to make it.
    EXPECT_TRUE(file.MoveTo(moved.c_str(), 1, 0, 0));
    EXPECT_STREQ(file.GetPath(), renamed.c_str());
    EXPECT_EQ(folder.Read("sub/moved"), "new");
    // Exists looks at the object's own path, which the move has just emptied.
    EXPECT_FALSE(file.Exists());
}

TEST(StdFile, ExtensionFollowsThePath)
{
    struct Case {
        const char* path;
        const char* extension;
    };
    // No dot gives null, while a dot with nothing behind it gives an empty string. Only the part
    // after the last dot counts, and a dot in a folder name is ignored for either kind of slash.
    const Case cases[] = {
        {"a/b.txt", "txt"}, {"a/b.tar.gz", "gz"}, {"dir.d/name", nullptr},
        {"dir.d\\name", nullptr}, {"name.", ""}, {"plain", nullptr},
    };
    for (const Case& c : cases) {
        CStdFile file(c.path);
        if (c.extension)
            EXPECT_STREQ(file.GetExtension(), c.extension) << c.path;
        else
            EXPECT_EQ(file.GetExtension(), nullptr) << c.path;
    }
    CStdFile file("first.abc");
    // Asked once before the path changes, so an extension remembered from the first path would be
    // caught.
    EXPECT_STREQ(file.GetExtension(), "abc");
    file.SetPath("second.xy");
    EXPECT_STREQ(file.GetExtension(), "xy");
}

TEST(StdFile, StatReadOnlyAndDelete)
{
    TempFolder folder;
    std::string path = folder.Write("file", "12345");
    CStdFile file(path.c_str());
    const FileStat* stat = file.GetStat(0);
    ASSERT_NE(stat, nullptr);
    EXPECT_EQ(stat->mode & kFileModeKindMask, kFileModeRegular);
    EXPECT_EQ(stat->size, 5);
    EXPECT_GT(stat->modifiedTime, 0);

    // The cached size answers until refreshed.
    folder.Write("file", "1234567");
    EXPECT_EQ(file.GetLength(), 5);
    // An argument of 1 asks the file system again, where 0 may answer from what is stored.
    EXPECT_EQ(file.GetStat(1)->size, 7);
    file.Reset();
    EXPECT_EQ(file.GetLength(), 7);

    EXPECT_FALSE(file.IsReadOnly());
    EXPECT_TRUE(file.SetReadOnly(1));
    EXPECT_TRUE(file.IsReadOnly());
    struct stat info;
    // Asks the system directly, past the object's cache. The mask 0222 covers the write bits of
    // owner, group and others, and all three must be off.
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0222, 0u);
    EXPECT_TRUE(file.SetReadOnly(0));
    EXPECT_FALSE(file.IsReadOnly());

    EXPECT_EQ(file.GetTime(0, nullptr), file.GetStat(1)->modifiedTime);
    EXPECT_TRUE(file.Delete(1));
    EXPECT_FALSE(file.Exists());
    EXPECT_EQ(file.GetTime(0, nullptr), 0);
    // A refresh after the deletion gives null instead of the old facts, so a result must be
    // checked before it is used.
    EXPECT_EQ(file.GetStat(1), nullptr);
}

TEST(StdFile, TestOpenTellsTheReasons)
{
    TempFolder folder;
    std::string path = folder.Write("locked", "x");
    CStdFile file(path.c_str());
    EXPECT_EQ(file.TestOpen(), kTestOpenOk);
    EXPECT_EQ(CStdFile(folder.Path("missing").c_str()).TestOpen(), kTestOpenNotFound);
    // Both an object without a path and one that is already open answer -4, before or instead of a
    // verdict on the file itself.
    EXPECT_EQ(CStdFile().TestOpen(), -4);
    ASSERT_TRUE(file.Reopen(kOpenRead));
    EXPECT_EQ(file.TestOpen(), -4);
    file.Close();

    int holder = open(path.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    // A flock lock belongs to the open file description, so another open of the file conflicts
    // with it even inside this process. Closing the holder, its only descriptor, releases the
    // lock.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_EQ(TestFileOpen(path.c_str()), kTestOpenInUse);
    close(holder);
    EXPECT_EQ(TestFileOpen(path.c_str()), kTestOpenOk);

    // Root passes over permission bits, so mode 0 would not deny the open and the check would
    // fail.
    if (geteuid() != 0) {
        chmod(path.c_str(), 0);
        EXPECT_EQ(TestFileOpen(path.c_str()), kTestOpenAccessDenied);
    }
}

}  // namespace
