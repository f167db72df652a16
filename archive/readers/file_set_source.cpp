// A single mbox file as a mail source.
#include "archive/readers/file_set_source.h"

#include "archive/readers/mbox_source.h"

void CFileSetSource::Open(const std::string& sourceName, const std::string& filePath)
{
    name = sourceName;
    path = filePath;
}

std::unique_ptr<CMailSourceFolder> CFileSetSource::FirstFolder()
{
    if (path.empty())
        return nullptr;
    return std::make_unique<CMboxSource>(name, path);
}
