/*
 * Writes trace lines at a position it keeps itself, so going back to the start is just a matter of
 * setting that position to 0. Record does not check the size; the owner has to call RewindWhenFull
 * from time to time.
 */
#include "users/mailbox/mailbox_track_file.h"

#include <fcntl.h>
#include <unistd.h>

CMailboxTrackFile::~CMailboxTrackFile()
{
    Close();
}

bool CMailboxTrackFile::Open(const std::string& path)
{
    std::lock_guard<std::mutex> hold(lock);
    // An open file is kept with its position, whatever path is passed.
    if (fd >= 0)
        return true;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    position = 0;
    return fd >= 0;
}

void CMailboxTrackFile::Close()
{
    std::lock_guard<std::mutex> hold(lock);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool CMailboxTrackFile::IsOpen()
{
    std::lock_guard<std::mutex> hold(lock);
    return fd >= 0;
}

void CMailboxTrackFile::Record(time_t now, const std::string& folderPath)
{
    std::string line = std::to_string(static_cast<long long>(now)) + ':' + folderPath + '\n';
    std::lock_guard<std::mutex> hold(lock);
    if (fd < 0)
        return;
    // Only the bytes really written move the position, so after a failed write the next line takes
    // the same place.
    ssize_t written = ::pwrite(fd, line.data(), line.size(), position);
    if (written > 0)
        position += written;
}

void CMailboxTrackFile::RewindWhenFull()
{
    std::lock_guard<std::mutex> hold(lock);
    if (position > kRewindPast)
        position = 0;
}

int64_t CMailboxTrackFile::Position()
{
    std::lock_guard<std::mutex> hold(lock);
    return position;
}
