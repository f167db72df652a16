// The exporter: a worker thread ("Exporter") that fetches archived messages
// from the archive store one reference per step, rebuilds each in memory
// and writes it as one file, the message itself (".eml") or its summary and plain text (".txt"),
// into a folder or into a zip archive, named by its subject. EXPORT starts
// it and answers at once; progress and the result go to the Archiver's log.
// The main loop thread only starts it and asks whether it is busy.
#pragma once

#include "archive/archive_export_target.h"
#include "archive/archive_store_access.h"
#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CEmail;
class CLog;
class CZipArchive;

class CExporter : public CThread {
public:
    // How long one step exports before the thread takes its rest.
    static constexpr std::chrono::milliseconds kStepSlice{250};

    CExporter();
    // Stops the thread and waits for it.
    ~CExporter() override;

    // Takes over the target (its folder open, and the zip archive's file
    // when zip is given: then entries go into zip, else files into the
    // folder), the references and the zip archive; text selects the ".txt"
    // form. Starts the thread at once: 1 when it started.
    using CThread::Start;
    int Start(CLog* log, const CArchiveStoreAccess& access, std::unique_ptr<CExportTarget> target,
              std::unique_ptr<CZipArchive> zip, bool text, std::vector<std::string> references);
    // 1 from Start until the last reference is done.
    int IsBusy();
    // Messages written so far.
    int32_t Exported() const { return exported; }

    int Init() override { return 1; }
    // Exports references for kStepSlice; after the last, closes the zip
    // archive, logs the count and ends (0).
    int Step() override;

private:
    // Fetches and writes the current reference; true when it was written.
    bool ExportOne(const std::string& reference);
    // Writes the message's content to the folder or the zip archive.
    bool WriteToFolder(const std::string& name, CEmail& email);
    bool WriteToZip(const std::string& name, CEmail& email);
    // Appends the content (the form text selects) of email to out piece by
    // piece through write; false when a write failed.
    template <class Write>
    bool WriteContent(CEmail& email, Write&& write);
    void Finish();

    CLog* log = nullptr;  // the Archiver's (locked) log, not owned
    CArchiveStoreAccess access;
    std::unique_ptr<CExportTarget> target;
    std::unique_ptr<CZipArchive> zip;
    std::string extension{"eml"};
    std::vector<std::string> references;  // guarded by lock
    size_t current = 0;
    std::atomic<int32_t> exported{0};
    std::set<std::string> entryNames;  // lower-case names used in the zip archive
    int busy = 0;  // guarded by lock
    std::mutex lock;
};
