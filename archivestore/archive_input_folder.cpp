// Confined opening of local add paths.
#include "archivestore/archive_input_folder.h"

#include <cerrno>

int CInputFolder::Open(const std::string& path)
{
    std::string normal = path;
    for (char& c : normal)
        if (c == '\\')
            c = '/';
    return folder.Open(normal, true) ? kStoreOk : kStoreIOError;
}

int CInputFolder::OpenFile(std::string_view absolute, int64_t maxSize, CConfinedFile& file) const
{
    file.Close();
    const std::string& canonical = folder.Path();
    if (!folder.IsOpen() || absolute.find('\0') != std::string_view::npos)
        return kStoreRefused;
    if (absolute.size() <= canonical.size() + 1 || absolute.compare(0, canonical.size(), canonical) != 0 ||
        (canonical != "/" && absolute[canonical.size()] != '/'))
        return kStoreRefused;
    // The client names files by their plain path: no step may be empty,
    // "." or "..", even one that would stay beneath the folder.
    std::string_view relative = absolute.substr(canonical == "/" ? 1 : canonical.size() + 1);
    if (folder.OpenFile(relative, maxSize, file))
        return kStoreOk;
    return errno == EFBIG ? kStoreTooLarge : kStoreRefused;
}
