// The body of a stored attachment sent to the administration tool: a first
// line with the download name, then the stored file's bytes, 64 KB per fill
// while the connection sends.
#pragma once

#include "net/send_buffer.h"

#include <string>

class CAttachFileSource : public CSendSource {
public:
    static constexpr int32_t kPiece = 65536;

    // Opens path for reading; nameLine (without its line end) goes first
    // when it is not empty.
    CAttachFileSource(std::string nameLine, const std::string& path);
    ~CAttachFileSource() override;
    CAttachFileSource(const CAttachFileSource&) = delete;
    CAttachFileSource& operator=(const CAttachFileSource&) = delete;

    // Whether the file opened.
    bool IsOpen() const { return fd >= 0; }
    // The name line and CR LF the first time, then up to kPiece bytes of
    // the file; 0 only when nothing was appended.
    int Fill(CStr& buffer) override;
    int IsReady() override { return 1; }

private:
    std::string nameLine;
    int fd = -1;
};
