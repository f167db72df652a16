// A folder held open by descriptor, beneath which paths are opened and
// created without following a link or leaving it (see confined_file.h).
#pragma once

#include "platform/confined_file.h"

#include <cstdint>
#include <string>
#include <string_view>

// What a path beneath a folder turned out to be.
enum class BeneathKind {
    kFolder,   // a folder reached without a link
    kMissing,  // nothing of that name (a step missing)
    kRefused,  // a link on the way, not a folder, leading out, or unreadable
};

class CConfinedFolder {
public:
    CConfinedFolder() = default;
    CConfinedFolder(const CConfinedFolder&) = delete;
    CConfinedFolder& operator=(const CConfinedFolder&) = delete;
    ~CConfinedFolder();

    // Opens folder (relative to the working folder or absolute; made with
    // its parents when missing and create is set) and keeps its canonical
    // path. false when it cannot be opened.
    bool Open(const std::string& folder, bool create);
    void Close();
    bool IsOpen() const { return fd >= 0; }
    // Open for reading, so that it can be synced.
    int Descriptor() const { return fd; }
    const std::string& Path() const { return canonical; }

    // Opens relative (plain steps only) for reading; see CConfinedFile::Open.
    bool OpenFile(std::string_view relative, int64_t maxSize, CConfinedFile& file) const;
    // What relative (plain steps only) names beneath the folder.
    BeneathKind Look(std::string_view relative) const;

    // What path names beneath root when it lies there (path equal to root, or
    // root and '/' then plain steps; a trailing '/' ignored): kRefused for a
    // path outside root or a root that cannot be opened.
    static BeneathKind LookBeneath(const std::string& root, const std::string& path);

private:
    int fd = -1;
    std::string canonical;
};
