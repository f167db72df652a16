// A single mbox file as a mail source of one folder.
#pragma once

#include "message/mail_source.h"

#include <string>

class CFileSetSource : public CMailSource {
public:
    // Remembers the name and the file's path (empty: no file).
    void Open(const std::string& sourceName, const std::string& filePath);
    const std::string& GetName() const { return name; }

    // A CMboxSource of the file, filed under the source's name; null without
    // a path.
    std::unique_ptr<CMailSourceFolder> FirstFolder() override;
    // Null: the source has one folder.
    std::unique_ptr<CMailSourceFolder> NextFolder() override { return nullptr; }

private:
    std::string name;
    std::string path;
};
