/*
 * Moves bytes between callers and one file descriptor. The write methods append to writeBuffer and
 * pass through Buffered, which counts the growth and lets Flush decide whether to write.
 * Operations that depend on what the file holds, or that change the offset, call Flush(1) first.
 * The shared position is advanced by ReadAt and Flush; WriteLengthField only marks it as outdated
 * through endOwed, and MoveToEndIfOwed settles that before the next transfer.
 */
#include "foundation/files/file_stream.h"

#include "foundation/text/binstr_take.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"
#include "foundation/foundation_result.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

CFileStream::~CFileStream()
{
    Flush(1);
    file.Close();
}

int CFileStream::Open(const char* newPath, int newMode)
{
    if (!newPath || !*newPath)
        return kStreamFailed;
    // The copy comes before Close and before path is replaced, so newPath may point into path
    // itself, and a failed copy leaves the open stream as it was.
    CStr copy(newPath);
    if (!copy.data)
        return kStreamFailed;
    Close();
    TakeBuffer(path, copy);
    return OpenMode(newMode);
}

int CFileStream::OpenMode(int newMode)
{
    // Close must run while mode still holds the old value, because Flush asks Writable whether the
    // pending bytes may go out.
    if (IsOpen())
        Close();
    mode = newMode;
    endOwed = false;
    writtenCount = 0;
    // A file of 3 GB is counted as 2147483647, after which Buffered refuses any further byte.
    if (path.data && newMode != kOpenWriteTruncate)
        writtenCount = static_cast<int32_t>(std::min<int64_t>(GetFileLength(path.data), INT32_MAX));
    windowEnd = 0;
    EmptyWindow();
    if (!path.data || !file.OpenAsStream(path.data, newMode))
        return kStreamOpenFailed;
    // Appends land at the end whatever the position says; it names the end
    // for Truncate's sake.
    position = newMode == kOpenAppend ? writtenCount : 0;
    return kStreamOk;
}

int CFileStream::Close()
{
    // A failed flush does not stop the close; it only decides the result.
    int result = Flush(1);
    endOwed = false;
    if (!file.Close())
        result = kStreamFailed;
    windowEnd = 0;
    EmptyWindow();
    // Bytes that a failed flush left pending are dropped here, so they cannot end up in the next
    // file opened.
    writeBuffer.length = 0;
    if (writeBuffer.data)
        writeBuffer.data[0] = 0;
    return result;
}

int CFileStream::Delete()
{
    Close();
    return path.data && DeleteFileSafe(path.data, 0) ? kStreamOk : kStreamFailed;
}

int CFileStream::Seek(int32_t target)
{
    // Pending bytes belong at the old position and must be written before it changes. The sum is
    // made in 64 bits so that it cannot overflow.
    if (!IsOpen() || Flush(1) != kStreamOk || static_cast<int64_t>(startOffset) + target < 0)
        return kStreamFailed;
    // The file offset includes startOffset while windowEnd does not: with startOffset 100 and
    // target 20 they become 120 and 20.
    position = static_cast<int64_t>(startOffset) + target;
    endOwed = false;
    windowEnd = target;
    EmptyWindow();
    return kStreamOk;
}

int64_t CFileStream::ReadAt(char* buffer, size_t count)
{
    // A file gives fewer bytes than asked only at its end: no second read
    // to hear that again.
    ssize_t read;
    do
        read = pread(file.descriptor, buffer, count, static_cast<off_t>(position));
    while (read < 0 && errno == EINTR);
    if (read < 0)
        return kFoundationFailed;
    position += read;
    return read;
}

int CFileStream::ReadRest(CStr* out)
{
    if (!IsOpen())
        return kStreamNoData;
    // After a flush that wrote something, the end is no longer owed and MoveToEndIfOwed returns at
    // once; it does its work here when nothing was pending.
    int result = Flush(1);
    if (result != kStreamOk || (result = MoveToEndIfOwed()) != kStreamOk)
        return result;
    EmptyWindow();
    // The first read asks for what the file held beyond the position and a
    // byte more, which shows the end in the same read: a short rest (a
    // message file's envelope) costs no buffer of the full size. A file
    // that grew since is read on in full pieces.
    const size_t whole = static_cast<size_t>(std::max(bufferSize, 4096));
    // With 1000 bytes counted and position 900, known is 100 and the piece 101 bytes; a read of
    // 100 is then short and ends the loop. A position beyond the count gives a piece of one byte.
    const int64_t known = std::max<int64_t>(writtenCount - position, 0);
    std::vector<char> piece(static_cast<size_t>(std::min<int64_t>(known + 1, static_cast<int64_t>(whole))));
    for (;;) {
        const int64_t got = ReadAt(piece.data(), piece.size());
        if (got <= 0)
            return kStreamOk;
        if (out)
            out->AppendRaw(static_cast<int32_t>(got), piece.data());
        windowEnd += static_cast<int32_t>(got);
        if (got < static_cast<int64_t>(piece.size()))
            return kStreamOk;
        piece.resize(whole);
    }
}

int CFileStream::WriteLengthField(int32_t fieldAt, int32_t value)
{
    // The field may still lie in the write buffer, so everything pending goes to the file before
    // it is overwritten there.
    int result = Flush(1);
    if (result != kStreamOk)
        return result;
    char field[11];
    // The value -1 stands for the current size, counted from startOffset; fieldAt, in contrast, is
    // an offset from the start of the file.
    if (value == -1)
        value = GetSize();
    if (!IsOpen() || mode == kOpenAppend || fieldAt < 0 || !FormatLengthField(value, field))
        return kStreamFailed;
    if (pwrite(file.descriptor, field, 10, fieldAt) != 10)
        result = kStreamFailed;
    // Writes and reads go on at the end, which is sought only when one comes.
    endOwed = true;
    return result;
}

int CFileStream::MoveToEndIfOwed()
{
    if (!endOwed)
        return kStreamOk;
    // The file itself is asked for its size, so growth from elsewhere is included. On failure
    // endOwed stays set and the next transfer tries again.
    struct stat status;
    if (fstat(file.descriptor, &status) != 0)
        return kStreamFailed;
    position = status.st_size;
    endOwed = false;
    return kStreamOk;
}

bool CFileStream::Writable() const
{
    return mode == kOpenReadWriteCreate || mode == kOpenWriteTruncate || mode == kOpenAppend;
}

// Takes the write buffer's length before an append and accepts or undoes that append as a whole.
int CFileStream::Buffered(int32_t before)
{
    const int32_t added = writeBuffer.length - before;
    // Subtracting avoids an overflow in the test itself: at a writtenCount of 2147483640 seven
    // more bytes are accepted, and eight are cut off again.
    if (added > INT32_MAX - writtenCount) {
        writeBuffer.length = before;
        writeBuffer.data[before] = 0;
        return kStreamFailed;
    }
    writtenCount += added;
    // The bytes are already counted at this point, so a failed flush leaves them both pending and
    // counted.
    return Flush(0);
}

int CFileStream::WriteEscaped(int32_t length, const char* data, int escapeMode)
{
    if (!Writable())
        return kStreamFailed;
    // The escaped length is not known in advance, so Buffered measures the growth from this point.
    const int32_t before = writeBuffer.length;
    writeBuffer.AppendEscaped(length, data, escapeMode);
    return Buffered(before);
}

int CFileStream::Write(int32_t length, const char* data)
{
    if (!Writable())
        return kStreamFailed;
    if (length <= 0 || !data)
        return kStreamOk;
    const int32_t before = writeBuffer.length;
    // The length is checked before anything is added, so before + length stays at least eight
    // below INT32_MAX. AppendRaw's result is compared with the full new length to notice an append
    // that fell short.
    if (length > INT32_MAX - 8 - before || writeBuffer.AppendRaw(length, data) != before + length)
        return kStreamFailed;
    return Buffered(before);
}

int CFileStream::WriteReplaced(const char* text, int32_t patternLength, const char* pattern,
                               int32_t replacementLength, const char* replacement)
{
    if (!Writable())
        return kStreamFailed;
    const int32_t before = writeBuffer.length;
    writeBuffer.AppendReplaced(text, patternLength, pattern, replacementLength, replacement);
    return Buffered(before);
}

int CFileStream::ReadWindow(int32_t count, CStr** out)
{
    // Emptied first, so that a call that fails further down does not leave old bytes in the
    // window.
    EmptyWindow();
    if (!IsOpen())
        return kStreamNoData;
    int result = Flush(1);
    if (result != kStreamOk || (result = MoveToEndIfOwed()) != kStreamOk)
        return result;
    count = std::max(count, 0);
    if (window.capacity < count + 2 && window.SetBufferSize(count + 2) < count + 2)
        return kStreamFailed;
    // A failed read counts as zero bytes, which keeps the length and the index of the terminator
    // from being negative.
    const int64_t got = std::max<int64_t>(ReadAt(window.data, static_cast<size_t>(count)), 0);
    window.length = static_cast<int32_t>(got);
    window.data[got] = 0;
    windowEnd += window.length;
    if (out)
        *out = &window;
    return kStreamOk;
}

int CFileStream::Truncate(int32_t cutAt)
{
    // Pending bytes are written before the cut; otherwise a later flush would add them after it.
    if (!IsOpen() || Flush(1) != kStreamOk)
        return kStreamFailed;
    // The value -1 cuts at the current position, which must first be brought up to date and must
    // fit in 32 bits.
    if (cutAt == -1) {
        if (MoveToEndIfOwed() != kStreamOk || position > INT32_MAX)
            return kStreamFailed;
        cutAt = static_cast<int32_t>(position);
    }
    if (cutAt < 0 || ftruncate(file.descriptor, cutAt) != 0)
        return kStreamFailed;
    writtenCount = cutAt;
    return kStreamOk;
}

int CFileStream::Flush(int force)
{
    // Without force, exactly bufferSize pending bytes (131072 by default) still wait; one more
    // sends them all.
    if (!Writable() || writeBuffer.length == 0 || (!force && writeBuffer.length <= bufferSize))
        return kStreamOk;
    if (!IsOpen() || MoveToEndIfOwed() != kStreamOk)
        return kStreamFailed;
    const int32_t pending = writeBuffer.length;
    int32_t written = 0;
    while (written < pending) {
        // An append lands at the end whatever offset it names.
        const ssize_t wrote = mode == kOpenAppend
                                  ? write(file.descriptor, writeBuffer.data + written, pending - written)
                                  : pwrite(file.descriptor, writeBuffer.data + written, pending - written,
                                           static_cast<off_t>(position));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        // Both counters move with each partial write. If 60 of 100 bytes go out before an error,
        // the remaining 40 are kept and position already names the place where they continue.
        written += static_cast<int32_t>(wrote);
        position += wrote;
    }
    // What the file did not take stays pending.
    writeBuffer.Mid(written, pending);
    return written == pending ? kStreamOk : kStreamFailed;
}
