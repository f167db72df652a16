// A response body read from a file.
#include "webbase/file_data_source.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CFileDataSource::CFileDataSource(const std::string& filePath, std::string headText, FileFate fileFate)
    : head(std::move(headText)), path(filePath), fate(fileFate)
{
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0)
        size = info.st_size;
}

CFileDataSource::~CFileDataSource()
{
    if (fd >= 0)
        close(fd);
    if (fate == kDeleteFile && !path.empty())
        unlink(path.c_str());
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
        position += got;
        return 1;
    }
    close(fd);
    fd = -1;
    return appended ? 1 : 0;
}
