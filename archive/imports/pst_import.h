// The PST scan: watches a folder for PST files, has the extractor split each
// new one into folders of ".eml" files ("<name>folders" beside it, with
// "<file>.done" written when it has finished) and imports those folders.
// A PST file's state file (under "data/pstscan/", named after its path)
// holds the time it was handled; 0 while it still has to be imported. A
// file is deleted (with the delete setting) only after its folders were
// imported whole.
//
// Threads: the scan runs on the source's thread; configuration sets it up
// under the source's lock.
#pragma once

#include "archive/exchange/pst_address_map.h"
#include "archive/imports/archive_import.h"

#include <cstdint>
#include <memory>
#include <string>

class CConfinedFolder;

class CPSTImport : public CArchiveImport {
public:
    static constexpr int32_t kFirstDelayMs = 60000;
    // Waiting for a PST file another program holds: the first wait, the
    // growth of each later one, the longest, and the most tests.
    static constexpr int32_t kLockWaitFirstMs = 1000;
    static constexpr int32_t kLockWaitStepMs = 500;
    static constexpr int32_t kLockWaitLongestMs = 30000;
    static constexpr int32_t kLockTests = 300;

    // extractor: the program that splits a PST file (the "pstextract"
    // beside the service's program).
    CPSTImport(std::unique_ptr<CImportHost> host, std::string extractor, ClockSource clock = SystemSeconds);

    // The Archiver's set-up: Setup(scanFolder, queueFolder, restrictionsFile,
    // pstPath, deleteFiles, restrict, 1), and the extractor's time limit
    // (extractMinutes, at least 1).
    int32_t SetUp(const ArchiveSourceSetUp& setUp) override;
    using CArchiveImport::Setup;
    // State files in "data/<kind>", the private folder "archive/<storeKind>",
    // the extractor's configuration file, the watched folder, whether each
    // PST file is deleted after its import, whether the restriction rules
    // apply, and a scan every minutes. kImportOk, or kImportUnreadable.
    int32_t Setup(const std::string& kind, const std::string& storeKind, const std::string& configPath,
                  const std::string& scanPath, int deletePST, int restrict, int32_t minutes);
    void Start() override;

    // One scan of the watched folder; 1 (the thread goes on).
    int Step() override;
    // Imports every folder below rootPath (files directly in it are not
    // imported): 1 when done, 0 when a folder was cut short or one of its
    // messages was not handed over (the next scan takes it again).
    int ImportExtractedFolders(const std::string& rootPath, int64_t from, int64_t to, CStatFile& state);

protected:
    // A source of its own name that imports extracted folders the same way.
    CPSTImport(std::unique_ptr<CImportHost> host, const char* name, std::string extractor, ClockSource clock);
    // The PST address map applied to every imported message.
    void SetAddressMapPath(const std::string& path);

    int32_t FindMailboxes() override { return kImportOk; }
    int32_t ImportMailbox(const std::string&, int64_t, int64_t, CStatFile&) override { return kImportNoName; }

private:
    // Whether the file can be read now, waiting while another program holds
    // it locked; false when it cannot be opened or a stop came.
    bool WaitUntilFree(const std::string& pst);
    // Runs the extractor (bounded by extractMinutes) until it has written
    // done or ended; false on a stop.
    bool Extract(const std::string& pst, const std::string& folders, const std::string& done,
                 const std::string& configPath);
    // One PST file: extracted when needed, then imported.
    void ScanFile(const std::string& pst, const std::string& configPath, int deletePST, bool& imported);
    int ImportEmlTree(const CConfinedFolder& root, const std::string& relative, int64_t from, int64_t to,
                      CStatFile& state);
    // 1 when every ".eml" file of the folder was handed over, 0 when not
    // (or a stop came).
    int ImportEmlFolder(const CConfinedFolder& root, const std::string& relative, int64_t from, int64_t to,
                        CStatFile& state);

    std::string extractor;
    int32_t extractMinutes = kDefaultExtractMinutes;  // at least 1
    std::string scanPath;
    std::string configPath;
    int deletePST = 0;
    CPstAddressMap addressMap;
};
