// "-resizeimages": thumbnails of a folder of images.
#include "host/command_tools.h"

#include "foundation/files/folders.h"
#include "foundation/images/image.h"
#include "core/logs/log.h"
#include "host/host_result.h"

#include <filesystem>
#include <strings.h>

// Answers kServiceOk once the source folder has been read to its end, whether or not each picture
// could be scaled. Subfolders are skipped, not entered.
int ResizeImagesTool(const char* source, const char* target, int32_t size, CLog* log)
{
    if (size <= 0)
        size = 16;
    std::error_code error;
    if (!std::filesystem::is_directory(target, error) && !CreateDirectoryTree(target, 0))
        return kServiceFailed;
    std::filesystem::directory_iterator entries(source, error);
    if (error)
        return kServiceFailed;
    for (std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
        const std::filesystem::directory_entry& entry = *entries;
        std::error_code kind;
        if (!entry.is_regular_file(kind))
            continue;
        std::string name = entry.path().filename().string();
        // "cat.GIF" is written as "cat.png", while a file named just ".gif" keeps its name. The
        // length test also keeps the subtraction below from wrapping around on names under four
        // characters.
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".gif") == 0)
            name.replace(name.size() - 4, 4, ".png");
        std::string targetPath = (std::filesystem::path(target) / name).string();
        int result = MakeThumbnail(entry.path().c_str(), targetPath.c_str(), size, size);
        if (result != 0 && log)
            log->Printf(kLogWarning, kLogGeneral, "No thumbnail of %s (%d)", entry.path().c_str(), result);
    }
    // The error-code form of increment ends the loop on a failed read instead of throwing, so a
    // listing broken off halfway shows up here.
    return error ? kServiceFailed : kServiceOk;
}
