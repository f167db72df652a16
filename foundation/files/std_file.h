// A file on disk with an optional open stream: the file entry that folder
// walks hand out, and the object most code reads and writes files through.
// Writes are buffered; every read, seek and flush first writes what is
// pending. Renames and moves close the file first and leave it closed.
#pragma once

#include "foundation/files/file_handle.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_object.h"

#include <cstdint>
#include <memory>

class CBinStr;
class CStr;

class CStdFile : public CFileObject {
public:
    CStdFile() : CFileObject(kFileObjectFile) {}
    // Keeps a copy of path; does not open.
    explicit CStdFile(const char* path);
    ~CStdFile() override;

    void SetPath(const char* newPath) override;
    // Modification time of the path (arguments ignored); 0 when unknown.
    int64_t GetTime(int withContents, int32_t* count) override;
    // Closes, forgets the cached file information and extension.
    void Reset() override;
    // Closes, then DeleteFileSafe.
    bool Delete(int renameFirst) override;
    bool Exists() override;

    // Closes, then opens the kept path by row of the open-mode table.
    virtual bool Reopen(int modeIndex);
    // Closes; false for a null path; otherwise keeps path and Reopen.
    virtual bool Open(const char* newPath, int modeIndex);
    // True when the stream closed cleanly or nothing was open.
    virtual bool Close();
    // True when nothing was pending or the flush succeeded.
    virtual bool Flush();
    // The cached file information's size, else the open stream's length,
    // else the size on disk.
    virtual int64_t GetLength();
    // Empties line and reads up to CR, LF or CR LF (not kept). True when a
    // line end was met; false at the end of the file (the bytes read before it
    // stay in line) or when not open.
    virtual bool ReadLine(CBinStr* line);
    // Every byte from the start (opening by modeIndex when closed) in a new
    // CStr the caller owns; null when the file cannot be opened.
    virtual CStr* ReadAll(int modeIndex = kOpenRead);
    // fseek origins; 0 on success, and 0 when not open.
    virtual int Seek(int64_t offset, int origin);
    // Appends up to maxBytes bytes from the current position to out; returns
    // the number appended (0 without out or when not open).
    virtual int32_t Read(int32_t maxBytes, CBinStr* out);
    // ReadN at position from the start; null when not open, position is
    // negative or the seek fails.
    virtual CStr* ReadAt(int64_t position, int32_t count);
    // A new CStr with up to count bytes from the current position (empty for
    // a negative count); null when not open.
    virtual CStr* ReadN(int32_t count);
    // True when every byte was written (when not open: only for length 0).
    // With flush, pending bytes are flushed afterwards.
    virtual bool Write(int32_t length, const void* data, int flush);
    // Writes text at position from the start; false when not open or
    // position is 0 or less.
    virtual bool WriteAt(int64_t position, const CBinStr& text, int flush);
    virtual bool WriteString(const char* text, int flush);
    virtual bool WriteStr(const CBinStr& text, int flush);
    // Renames without replacing an existing target; on success the object
    // takes newPath, on failure it keeps its path.
    virtual bool Rename(const char* newPath);
    // MoveFileReplace; on success the object takes newPath.
    virtual bool MoveReplace(const char* newPath);
    // MoveFileWithOptions; the object keeps its old path.
    virtual bool MoveTo(const char* newPath, int createFolder, int clearReadOnly, int replace);
    // CopyFileWithOptions.
    virtual bool CopyTo(const char* newPath, int createFolder, int clearReadOnly, int overwrite,
                        int folderMode);
    virtual bool SetReadOnly(int readOnly);
    virtual bool IsReadOnly();

    // -4 when the file is open or has no path, else TestFileOpen.
    int TestOpen();
    // The cached file information, read on first use and again with refresh;
    // null when the path cannot be examined.
    const FileStat* GetStat(int refresh);
    // Sets the file length to position (-1: the current position); false when
    // not open or the system refuses.
    bool Truncate(int64_t position);
    // The text after the last point of the file name (cached); null when the
    // name has no point.
    const char* GetExtension();

    bool IsOpen() const { return handle.stream != nullptr; }
    FILE* GetStream() const { return handle.stream; }

private:
    bool FlushPending();
    void BeforeRead();
    void BeforeWrite();
    void ForgetCache();

    CFileHandle handle;
    // The stream was last read from: C streams need a seek before a write.
    bool lastRead = false;
    std::unique_ptr<FileStat> info;  // cached by GetStat
    const char* extension = nullptr;
};
