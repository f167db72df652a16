// The mail root's access trace "logs/mailbox.track": one line per folder
// handed out ("<time_t>:<folder path>" and LF), written from offset 0 and
// overwritten from its start once it grows past about 4 MiB.
//
// Thread safety: every operation takes the file's own lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

class CMailboxTrackFile {
public:
    static constexpr int64_t kRewindPast = 0x400000;

    CMailboxTrackFile() = default;
    ~CMailboxTrackFile();
    CMailboxTrackFile(const CMailboxTrackFile&) = delete;
    CMailboxTrackFile& operator=(const CMailboxTrackFile&) = delete;

    // Opens path write-only, created when missing and not truncated;
    // writing starts at offset 0. true when open.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen();
    // Appends "<now>:<folderPath>\n" at the current position.
    void Record(time_t now, const std::string& folderPath);
    // Sets the position back to 0 when it lies beyond kRewindPast.
    void RewindWhenFull();
    int64_t Position();

private:
    std::mutex lock;
    int fd = -1;
    int64_t position = 0;
};
