// A response body read from a file.
#include "webbase/file_data_source.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

CFileDataSource::CFileDataSource(const std::string& path, std::string headText) : head(std::move(headText))
{
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

CFileDataSource::~CFileDataSource()
{
    if (fd >= 0)
        close(fd);
}

int CFileDataSource::Fill(CStr& buffer)
{
    bool appended = false;
    if (!head.empty()) {
        buffer.Append(static_cast<int32_t>(head.size()), head.data());
        head.clear();
        appended = true;
    }
    if (fd < 0)
        return appended ? 1 : 0;
    char piece[kPiece];
    ssize_t got;
    do {
        got = read(fd, piece, sizeof piece);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        buffer.Append(static_cast<int32_t>(got), piece);
        return 1;
    }
    close(fd);
    fd = -1;
    return appended ? 1 : 0;
}
