// The body of an HTTP response that streams one file: an optional head text
// first (an attachment's download name line, for one), then the file's
// bytes, 64 KB per fill while the connection sends.
#pragma once

#include "net/send_buffer.h"

#include <string>

class CFileDataSource : public CSendSource {
public:
    static constexpr int32_t kPiece = 65536;

    // Opens path for reading; head (written as given) goes first when it is
    // not empty. The file stays where it is when the source is done.
    CFileDataSource(const std::string& path, std::string head = {});
    ~CFileDataSource() override;
    CFileDataSource(const CFileDataSource&) = delete;
    CFileDataSource& operator=(const CFileDataSource&) = delete;

    // Whether the file opened.
    bool IsOpen() const { return fd >= 0; }
    // The head the first time, then up to kPiece bytes of the file; 0 only
    // when nothing was appended.
    int Fill(CStr& buffer) override;
    int IsReady() override { return 1; }

private:
    std::string head;
    int fd = -1;
};
