// A maildir tree as a mail source: the root's "cur" and "new" folders are
// the inbox, each Maildir++ subfolder (".Sent", ".Work.Projects") a folder
// of its own. Every path is opened beneath the root without following a
// link, so that reading a tree never leaves it.
#pragma once

#include "message/mail_source.h"
#include "platform/confined_folder.h"
#include "platform/confined_listing.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CConfinedFile;
class CStr;

class CMailDirSource : public CMailSource {
public:
    // Message files larger than this are not read.
    static constexpr int64_t kMaxMessageSize = int64_t{1} << 30;
    static constexpr size_t kReadPiece = 1 << 20;
    // Results of ReadMessage and FindMaildirs.
    enum : int {
        kMailDirOk = 0,
        kMailDirNoneFound = -2,
        kMailDirEmpty = -4,    // no stream, or a file without bytes
        kMailDirNotOpen = -9,  // the file could not be read
    };

    CMailDirSource() = default;

    // Opens the tree at rootPath ('\' read as '/'); when the folder holds no
    // "cur" or "new" of its own but a subfolder named "MailDir" (any case),
    // that subfolder is the root. false when the folder cannot be opened.
    bool Open(const std::string& sourceName, const std::string& rootPath);
    const std::string& GetName() const { return name; }

    // The root's "cur" and "new" folders and every subfolder whose name
    // begins with "."; "tmp" and every other name are passed over.
    std::unique_ptr<CMailSourceFolder> FirstFolder() override;
    std::unique_ptr<CMailSourceFolder> NextFolder() override;

    // Adds the maildirs below relative (beneath root) to list, each as its
    // relative path with a trailing "/": a folder holding a subfolder named
    // "new" or "cur" (any case) is one, and is not searched further; every
    // other subfolder is searched the same way (at most kMaxDepth levels).
    // kMailDirOk when any was found, else kMailDirNoneFound.
    static constexpr int kMaxDepth = 32;
    static int FindMaildirs(const CConfinedFolder& root, const std::string& relative, std::vector<std::string>& list);

    // Copies one message file into out with its line ends made CR LF, and
    // fills sender and recipients (either may be null) from its header
    // (ScanMailDirEnvelope). kMailDirOk, kMailDirEmpty for a file without
    // bytes, kMailDirNotOpen when it cannot be read.
    static int ReadMessage(const CConfinedFile& file, CStr& out, std::string* sender, std::string* recipients);

private:
    std::shared_ptr<CConfinedFolder> root;
    std::string rootRelative;  // "" or the "MailDir" subfolder
    std::vector<BeneathEntry> entries;
    size_t next = 0;
    std::string name;
};
