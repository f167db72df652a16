/*
 * Ties a path to a C stream that may be open or closed and to two caches about that path. Reading
 * methods end in Read or ReadLine, which call BeforeRead, and writing methods end in Write, which
 * calls BeforeWrite; the dirty and lastRead flags tell these when the stream needs a flush or a
 * seek. Deleting, renaming, moving and copying close the stream first and then work on the path
 * alone. SetPath and Reset drop both caches.
 */
#include "foundation/files/std_file.h"

#include "foundation/text/binstr.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/path_names.h"

#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads and writes go through the stream in pieces of at most this size.
constexpr int32_t kPieceSize = 65535;
constexpr int kTestOpenBusy = -4;

}  // namespace

CStdFile::CStdFile(const char* path) : CFileObject(kFileObjectFile)
{
    CFileObject::SetPath(path);
}

CStdFile::~CStdFile()
{
    Close();
}

void CStdFile::SetPath(const char* newPath)
{
    // The cached extension points into the old path.
    ForgetCache();
    CFileObject::SetPath(newPath);
}

void CStdFile::ForgetCache()
{
    info.reset();
    extension = nullptr;
}

int64_t CStdFile::GetTime(int, int32_t*)
{
    return GetFileModifiedTime(path.data);
}

void CStdFile::Reset()
{
    Close();
    ForgetCache();
}

bool CStdFile::Delete(int renameFirst)
{
    Close();
    return DeleteFileSafe(path.data, renameFirst);
}

bool CStdFile::Exists()
{
    return FileExists(path.data);
}

bool CStdFile::Reopen(int modeIndex)
{
    Close();
    lastRead = false;
    return path.data && handle.OpenIndex(path.data, modeIndex);
}

bool CStdFile::Open(const char* newPath, int modeIndex)
{
    Close();
    if (!newPath)
        return false;
    // The object's own path needs no new copy, and skipping SetPath leaves the caches in place.
    if (newPath != path.data)
        SetPath(newPath);
    return Reopen(modeIndex);
}

bool CStdFile::Close()
{
    lastRead = false;
    return handle.Close();
}

bool CStdFile::Flush()
{
    return FlushPending();
}

bool CStdFile::FlushPending()
{
    // Write sets dirty once fwrite has taken bytes, so a stream without pending bytes is not
    // touched.
    if (!handle.stream || !handle.dirty)
        return true;
    handle.dirty = 0;
    return std::fflush(handle.stream) == 0;
}

// C requires a flush or a seek between writing to a stream and reading from it; the flush of
// pending bytes meets that.
void CStdFile::BeforeRead()
{
    FlushPending();
    lastRead = true;
}

void CStdFile::BeforeWrite()
{
    // A seek by 0 does not move the position, but it is the positioning call C demands between a
    // read and a write.
    if (lastRead)
        fseeko(handle.stream, 0, SEEK_CUR);
    lastRead = false;
}

int64_t CStdFile::GetLength()
{
    if (info)
        return info->size;
    if (handle.stream) {
        FlushPending();
        return GetStreamLength(handle.stream);
    }
    return GetFileLength(path.data);
}

bool CStdFile::ReadLine(CBinStr* line)
{
    if (line)
        line->Set(0, nullptr);
    if (!handle.stream || !line)
        return false;
    BeforeRead();
    for (;;) {
        int c = std::getc(handle.stream);
        // A last line without a line end also comes here: for "abc" at the end of the file, line
        // holds "abc" and the result is false, so callers must look at line as well.
        if (c == EOF)
            return false;
        if (c == '\n')
            return true;
        if (c == '\r') {
            // Looks one byte ahead so that CR LF counts as one line end. For "a\rb" the 'b' is
            // pushed back and begins the next line.
            int next = std::getc(handle.stream);
            if (next != '\n' && next != EOF)
                std::ungetc(next, handle.stream);
            return true;
        }
        line->AppendChar(static_cast<char>(c));
    }
}

CStr* CStdFile::ReadAll(int modeIndex)
{
    // An open stream is rewound and keeps its mode; modeIndex matters only when the file has to be
    // opened. Either way the stream stays open afterwards.
    if (handle.stream) {
        FlushPending();
        if (fseeko(handle.stream, 0, SEEK_SET) != 0)
            return nullptr;
    } else if (!Reopen(modeIndex)) {
        return nullptr;
    }
    CStr* text = new (std::nothrow) CStr();
    if (!text)
        return nullptr;
    Read(INT32_MAX, text);
    return text;
}

int CStdFile::Seek(int64_t offset, int origin)
{
    if (!handle.stream)
        return 0;
    FlushPending();
    // The seek itself satisfies C's rule, so the next write needs no extra one.
    lastRead = false;
    return fseeko(handle.stream, static_cast<off_t>(offset), origin);
}

int32_t CStdFile::Read(int32_t maxBytes, CBinStr* out)
{
    if (!out || !handle.stream || maxBytes <= 0)
        return 0;
    BeforeRead();
    // Size the buffer once for what the file still holds, so that a large
    // read does not grow the string piece by piece.
    struct stat status;
    off_t position = ftello(handle.stream);
    // This is only a hint for the buffer size. If the position or the status is not to be had, the
    // loop below still reserves room for each piece.
    if (position >= 0 && fstat(fileno(handle.stream), &status) == 0 && status.st_size > position) {
        int64_t remaining = status.st_size - position;
        // With 100,000 bytes in the file, position 40,000 and maxBytes 65,535, remaining and
        // wanted are both 60,000.
        int64_t wanted = remaining < maxBytes ? remaining : maxBytes;
        if (out->length + wanted < INT32_MAX - 32)
            out->Reserve(static_cast<int32_t>(out->length + wanted), 0);
    }
    int32_t total = 0;
    while (total < maxBytes) {
        // A maxBytes of 100,000 is read as 65,535 and then 34,465 bytes.
        int32_t piece = maxBytes - total < kPieceSize ? maxBytes - total : kPieceSize;
        // Written as a subtraction because length + piece could overflow int32_t.
        if (out->length > INT32_MAX - piece - 32)
            break;
        out->Reserve(out->length + piece, 0);
        // Capacity must exceed the new length by at least one byte, for the zero stored behind the
        // text; otherwise the reservation did not succeed and reading stops.
        if (out->capacity <= out->length + piece)
            break;
        size_t got = std::fread(out->data + out->length, 1, static_cast<size_t>(piece), handle.stream);
        out->length += static_cast<int32_t>(got);
        out->data[out->length] = 0;
        total += static_cast<int32_t>(got);
        // A short fread means the end of the file or an error, so no further piece is tried.
        if (got < static_cast<size_t>(piece))
            break;
    }
    return total;
}

CStr* CStdFile::ReadAt(int64_t position, int32_t count)
{
    if (!handle.stream || position < 0)
        return nullptr;
    FlushPending();
    lastRead = false;
    if (fseeko(handle.stream, static_cast<off_t>(position), SEEK_SET) != 0)
        return nullptr;
    return ReadN(count);
}

CStr* CStdFile::ReadN(int32_t count)
{
    if (!handle.stream)
        return nullptr;
    CStr* text = new (std::nothrow) CStr();
    if (text && count > 0)
        Read(count, text);
    return text;
}

bool CStdFile::Write(int32_t length, const void* data, int flush)
{
    if (!handle.stream)
        return length == 0;
    // Length 0 succeeds even with null data; a negative length, or null data with a positive
    // length, fails.
    if (length <= 0 || !data)
        return length == 0;
    BeforeWrite();
    const char* bytes = static_cast<const char*>(data);
    int32_t written = 0;
    while (written < length) {
        int32_t piece = length - written < kPieceSize ? length - written : kPieceSize;
        size_t n = std::fwrite(bytes + written, 1, static_cast<size_t>(piece), handle.stream);
        if (n > 0)
            handle.dirty = 1;
        written += static_cast<int32_t>(n);
        // A partly written piece is continued from where it stopped; only a call that takes
        // nothing ends the loop early.
        if (n == 0)
            break;
    }
    bool flushed = !flush || FlushPending();
    return written == length && flushed;
}

bool CStdFile::WriteAt(int64_t position, const CBinStr& text, int flush)
{
    if (!handle.stream || position <= 0)
        return false;
    FlushPending();
    lastRead = false;
    if (fseeko(handle.stream, static_cast<off_t>(position), SEEK_SET) != 0)
        return false;
    return WriteStr(text, flush);
}

bool CStdFile::WriteString(const char* text, int flush)
{
    return Write(text ? static_cast<int32_t>(std::strlen(text)) : 0, text, flush);
}

bool CStdFile::WriteStr(const CBinStr& text, int flush)
{
    return Write(text.length, text.data, flush);
}

bool CStdFile::Rename(const char* newPath)
{
    Close();
    if (!path.data || !newPath || !RenameFile(path.data, newPath))
        return false;
    // Done only after success; it also drops the cached information and extension, which belonged
    // to the old path.
    SetPath(newPath);
    return true;
}

bool CStdFile::MoveReplace(const char* newPath)
{
    Close();
    if (!path.data || !newPath || !MoveFileReplace(path.data, newPath))
        return false;
    SetPath(newPath);
    return true;
}

bool CStdFile::MoveTo(const char* newPath, int createFolder, int clearReadOnly, int replace)
{
    Close();
    return MoveFileWithOptions(path.data, newPath, createFolder, clearReadOnly, replace);
}

bool CStdFile::CopyTo(const char* newPath, int createFolder, int clearReadOnly, int overwrite,
                      int folderMode)
{
    Close();
    return CopyFileWithOptions(path.data, newPath, createFolder, clearReadOnly, overwrite, folderMode);
}

bool CStdFile::SetReadOnly(int readOnly)
{
    // The leading :: picks the free function; without it the name would find this method.
    return ::SetReadOnly(path.data, readOnly);
}

bool CStdFile::IsReadOnly()
{
    return ::IsReadOnly(path.data);
}

int CStdFile::TestOpen()
{
    if (handle.stream || !path.data)
        return kTestOpenBusy;
    return TestFileOpen(path.data);
}

const FileStat* CStdFile::GetStat(int refresh)
{
    if (info && !refresh)
        return info.get();
    if (!info)
        info.reset(new (std::nothrow) FileStat());
    // A failed read drops the cache, so the next call tries again. The pointer handed out lasts
    // only until that happens or until SetPath or Reset.
    if (info && GetFileStat(path.data, info.get()) != 0)
        info.reset();
    return info.get();
}

bool CStdFile::Truncate(int64_t position)
{
    if (!handle.stream)
        return false;
    // Bytes still buffered would otherwise reach the file after the cut and could lengthen it
    // again.
    FlushPending();
    if (position == -1)
        position = ftello(handle.stream);
    // The test for a negative position also catches a failed ftello.
    return position >= 0 && ftruncate(fileno(handle.stream), static_cast<off_t>(position)) == 0;
}

const char* CStdFile::GetExtension()
{
    if (extension || !path.data)
        return extension;
    // The search begins behind the last separator, so "a.b/c" has no extension. "name." gives an
    // empty text, not null. The result points into path and must not outlive it.
    const char* name = path.data;
    for (const char* p = path.data; *p; ++p) {
        if (IsPathSeparator(*p))
            name = p + 1;
    }
    const char* point = std::strrchr(name, '.');
    extension = point ? point + 1 : nullptr;
    return extension;
}
