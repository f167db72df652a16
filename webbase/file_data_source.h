// The body of an HTTP response that streams one file: an optional head text
// first (an attachment's download name line, for one), then the file's
// bytes, 64 KB per fill while the connection sends. A file made for the one
// answer (a message written out for download) is deleted when the source
// is done with it; a stored file stays.
#pragma once

#include "net/send_buffer.h"

#include <string>

class CFileDataSource : public CSendSource {
public:
    static constexpr int32_t kPiece = 65536;

    // What becomes of the file once the source is destroyed.
    enum FileFate : int { kKeepFile = 0, kDeleteFile = 1 };

    // An empty source: no file, position and size 0; it fills nothing.
    CFileDataSource() = default;
    // Opens path for reading; head (written as given) goes first when it is
    // not empty. With kDeleteFile the file is deleted when the source is
    // destroyed (even when it did not open).
    CFileDataSource(const std::string& path, std::string head = {}, FileFate fate = kKeepFile);
    ~CFileDataSource() override;
    CFileDataSource(const CFileDataSource&) = delete;
    CFileDataSource& operator=(const CFileDataSource&) = delete;

    // Whether the file opened.
    bool IsOpen() const { return fd >= 0; }
    // The head the first time, then up to kPiece bytes of the file; 0 only
    // when nothing was appended.
    int Fill(CStr& buffer) override;
    int IsReady() override { return 1; }
    // The file's size when it opened, and how many of its bytes were
    // filled so far; both 0 without a file.
    int64_t Size() const { return size; }
    int64_t Position() const { return position; }

private:
    std::string head;
    std::string path;
    FileFate fate = kKeepFile;
    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;
};
