// Where an export writes: a folder beneath the export folder (a setting,
// "./export/"), held open by descriptor, in which the export's files and its
// zip archive are created without following a link or leaving it. Paths
// from the request are read as the administration tool writes them ('\' as
// separator accepted); one that leads outside the export folder is refused.
#pragma once

#include <string>

class CZipArchive;

class CExportTarget {
public:
    CExportTarget() = default;
    CExportTarget(const CExportTarget&) = delete;
    CExportTarget& operator=(const CExportTarget&) = delete;
    ~CExportTarget();

    // Opens the folder path names beneath exportFolder (made 0700 with its
    // parents when missing): empty is the export folder itself; an absolute
    // path must lie beneath it; a relative one is taken from the working
    // folder (workingFolder) when it begins with the export folder, else
    // from the export folder. Missing steps are made 0700. false, with
    // error saying why, otherwise.
    bool OpenFolder(const std::string& workingFolder, const std::string& exportFolder, const std::string& path,
                    std::string& error);

    // Creates the zip file zipFile names (absolute beneath the export
    // folder, else beneath the target folder; ".zip" added when it has no
    // extension; "_0", "_1" ... put before the extension while the name is
    // taken) and opens zip on it for writing. false, with error, otherwise.
    bool CreateZip(const std::string& zipFile, CZipArchive& zip, std::string& error);

    // Creates name + "." + extension in the folder, else name + "(N)." +
    // extension with N from 0, the first that is free; name must be a single
    // file name. The new file's descriptor (its name in chosen), or
    // kArchiveFailed.
    int CreateFile(const std::string& name, const std::string& extension, std::string& chosen) const;

    // The folder's and the zip file's paths, for log lines.
    const std::string& FolderPath() const { return folderPath; }
    const std::string& ZipPath() const { return zipPath; }

private:
    // Opens relative (plain steps) beneath root, making missing steps 0700;
    // the folder's descriptor or kArchiveFailed.
    static int OpenSteps(int root, const std::string& relative);

    int rootFd = -1;    // the export folder
    int folderFd = -1;  // the target folder
    int zipFd = -1;     // the zip file, open while the archive writes
    std::string rootPath;
    std::string folderPath;
    std::string zipPath;
};
