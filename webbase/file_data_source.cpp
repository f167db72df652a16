#include "webbase/file_data_source.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

CAttachFileSource::CAttachFileSource(std::string line, const std::string& path) : nameLine(std::move(line))
{
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

CAttachFileSource::~CAttachFileSource()
{
    if (fd >= 0)
        close(fd);
}

int CAttachFileSource::Fill(CStr& buffer)
{
    bool appended = false;
    if (!nameLine.empty()) {
        buffer.Append(static_cast<int32_t>(nameLine.size()), nameLine.data());
        buffer.Append(2, "\r\n");
        nameLine.clear();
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
