// One folder of a maildir tree as a source folder: the message files of
// the folder and of its "cur" and "new" subfolders. Files in "new" are
// handed out as unseen; maildir programs' own files are passed over.
#pragma once

#include "message/mail_source.h"
#include "platform/confined_folder.h"
#include "platform/confined_listing.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CMailDirFolder : public CMailSourceFolder {
public:
    // The folder at relative beneath root (shared with the source that made
    // it), filed under folderName.
    CMailDirFolder(std::shared_ptr<const CConfinedFolder> root, std::string relative, std::string folderName);

    // The next message file of the walk, read as a plain message whose
    // received time is the file's modification time. Files that cannot be
    // read, empty ones and ones that do not make a message are passed over
    // (the folder goes on).
    std::unique_ptr<CEmail> FirstMessage(int* flags) override;
    std::unique_ptr<CEmail> NextMessage(int* flags) override;

    // The message of the file at relative beneath root (modified at
    // modified), with *flags kMailSourceUnseen when the folder holding it
    // is "new"; null when it cannot be read, is empty or makes no message.
    static std::unique_ptr<CEmail> ReadMessageFile(const CConfinedFolder& root, const std::string& relative,
                                                   time_t modified, int* flags);

private:
    struct Walk {
        std::string relative;
        std::vector<BeneathEntry> entries;
        size_t next = 0;
    };
    void StartWalk();

    std::shared_ptr<const CConfinedFolder> root;
    std::string relative;
    Walk walk;
    std::optional<Walk> parent;  // the folder's own walk while inside "cur" or "new"
};
