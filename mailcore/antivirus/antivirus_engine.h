// The embedded virus scanner: libclamav loaded with the signatures of one
// folder, reloaded by its update thread when the folder changes.
#pragma once

#include "foundation/text/binstr.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

class CLog;
class CAntiVirusUpdateThread;
struct cl_engine;
struct cl_stat;

class CAntivirusEngine {
public:
    // The signature folder used when none is given: "antivirus/db/" below
    // the working folder.
    static constexpr const char* kDefaultFolder = "antivirus/db/";

    explicit CAntivirusEngine(std::string signatureFolder = kDefaultFolder);
    CAntivirusEngine(const CAntivirusEngine&) = delete;
    CAntivirusEngine& operator=(const CAntivirusEngine&) = delete;
    // Stops the update thread (waiting for it) and frees the engine.
    virtual ~CAntivirusEngine();

    // Creates the signature folder; its lines go to progress. kAvOk, or
    // kAvFolderFailed when the folder could not be made.
    virtual int Install(CLog* progress);
    // Removes the signature folder with everything in it: kAvOk, else
    // kAvFolderFailed (also for an empty folder path).
    virtual int Uninstall();
    // The time of the last signature update: this engine keeps none and
    // answers kAvNoUpdateTime, leaving *when unchanged.
    virtual int GetLastUpdateTime(time_t* when);
    // One update step: reloads the signatures when the folder changed since
    // they were loaded (or loads them when the engine is not initialised).
    // Fetching signatures is not done here. Always answers kAvUpdateDone.
    virtual int Update(CAntiVirusUpdateThread* thread);
    // Appends the status element "<antivirusinfo>…</antivirusinfo>" to out.
    virtual void GetInfoXML(const char* options, CStr& out);
    // Hands the update interval to the update thread (if any).
    virtual void SetUpdateInterval(int64_t seconds);
    // Kept for the status of the settings; signature fetching is not ours.
    virtual void SetProxy(int type, const char* host, int port, const char* user, const char* password);
    // Loads the signatures of the folder. 0 (also when already initialised),
    // kAvNotAvailable when the folder is not readable, kAvMissingLibrary when
    // the library cannot be set up, kAvEngineRefused when the signatures were
    // refused. Creates the update thread on first success; log is kept (not
    // owned) for the engine's and thread's lines.
    virtual int Initialize(CLog* log);
    // Frees the loaded signatures and clears the initialised flag.
    virtual void Uninitialize();
    // Scans one file: kAvOk with *infected and virusName set, kAvScanFailed
    // when the library could not scan it (or ran past its time limit),
    // kAvNotInitialised without signatures. reportedFile receives the path.
    virtual int ScanFile(const char* path, CStr& reportedFile, int* infected, CStr& virusName);
    // Scans length bytes held in memory as ScanFile scans a file; name is
    // the file name the scan goes by.
    virtual int ScanMemory(const char* data, size_t length, const char* name, int* infected, CStr& virusName);

    bool IsInitialised() const;
    // Number of signatures loaded; 0 when not initialised.
    uint32_t SignatureCount() const;
    const std::string& Folder() const { return folder; }
    CAntiVirusUpdateThread* UpdateThread() const { return updateThread.get(); }
    // Proxy texts as kept: host ":" port, user ":" password.
    const std::string& ProxyHost() const { return proxyHostPort; }
    const std::string& ProxyUser() const { return proxyUserPassword; }
    // Bytes of the texts held (for the owner's memory report).
    int64_t TextBytes() const;

private:
    int LoadLocked();
    // Scans the file at path, or data (length bytes, named path) when given.
    int ScanLocked(const char* path, const char* data, size_t length, CStr& reportedFile, int* infected,
                   CStr& virusName);
    void FreeLocked();
    void Log(int type, int level, const char* text);

    mutable std::recursive_mutex lock;
    std::string folder;
    CLog* log = nullptr;  // not owned
    cl_engine* engine = nullptr;
    std::unique_ptr<cl_stat> folderState;
    uint32_t signatures = 0;
    time_t engineDate = 0;
    int proxyType = 0;
    std::string proxyHostPort;
    std::string proxyUserPassword;
    std::unique_ptr<CAntiVirusUpdateThread> updateThread;
};
