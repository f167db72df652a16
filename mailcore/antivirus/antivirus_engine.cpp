// The embedded virus scanner on libclamav.
#include "mailcore/antivirus/antivirus_engine.h"

#include "core/logs/log.h"
#include "mailcore/antivirus/antivirus_result.h"
#include "mailcore/antivirus/antivirus_update_thread.h"

#include <clamav.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

constexpr int64_t kFirstUpdateInterval = 3600;
// The library stops a scan that runs longer than this.
constexpr long long kScanTimeLimitMs = 100000;

// libclamav is set up once per process; its answer is kept.
int LibraryReady()
{
    static std::once_flag once;
    static int result = CL_EARG;
    std::call_once(once, [] {
        // The library's own messages would go to standard error.
        cl_set_clcb_msg([](enum cl_msg, const char*, const char*, void*) {});
        // Runs after the callback is set, so messages from the setup itself are dropped too. A
        // failure is not tried again while the process lives.
        result = cl_init(CL_INIT_DEFAULT);
    });
    return result == CL_SUCCESS;
}

// The latest modification time among the files of the folder.
time_t NewestFileTime(const std::string& folder)
{
    time_t newest = 0;
    std::error_code error;
    // The error_code forms end the walk on a failure instead of throwing, and the newest time
    // found so far is returned, or 0 if there is none. Subfolders are not entered.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::stat(it->path().c_str(), &info) == 0 && info.st_mtime > newest)
            newest = info.st_mtime;
    }
    return newest;
}

void AppendLocalDate(CStr& out, time_t when)
{
    struct tm parts {};
    localtime_r(&when, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    out.AppendSz(text);
}

}  // namespace

CAntivirusEngine::CAntivirusEngine(std::string signatureFolder) : folder(std::move(signatureFolder)) {}

// The thread is told to stop before the lock is taken, because Update needs the same lock: waiting
// for a running update with the lock held could block both sides.
CAntivirusEngine::~CAntivirusEngine()
{
    if (updateThread)
        updateThread->Stop();
    std::lock_guard<std::recursive_mutex> hold(lock);
    FreeLocked();
    updateThread.reset();
}

void CAntivirusEngine::Log(int type, int level, const char* text)
{
    if (log)
        log->Write(type, level, text);
}

// Prepares only the signature folder and puts no signatures into it; Initialize fails until some
// are there.
int CAntivirusEngine::Install(CLog* progress)
{
    if (progress)
        progress->Write(kLogService, kLogGeneral, "Installing ClamAV...");
    std::error_code error;
    // create_directories also returns false for a folder that already exists, so only the error
    // code tells a real failure.
    if (folder.empty() || (!std::filesystem::create_directories(folder, error) && error)) {
        if (progress)
            progress->Printf(kLogService, kLogCritical, "Cannot create '%s'", folder.c_str());
        return kAvFolderFailed;
    }
    if (progress)
        progress->Write(kLogService, kLogGeneral, "Installed ClamAV");
    return kAvOk;
}

// Deletes the folder with all signatures in it. A folder that was not there counts as removed. An
// engine already loaded is not freed here.
int CAntivirusEngine::Uninstall()
{
    if (folder.empty())
        return kAvFolderFailed;
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return error || std::filesystem::exists(folder, error) ? kAvFolderFailed : kAvOk;
}

// Reports that no time is known and leaves the argument untouched; the date of the signatures is
// given by GetInfoXML.
int CAntivirusEngine::GetLastUpdateTime(time_t*)
{
    return kAvNoUpdateTime;
}

// Does nothing when an engine is loaded, and then keeps the earlier log too. Otherwise the folder,
// the library and the signatures are tried in turn, each with its own error code, and the update
// thread starts only after a first successful load.
int CAntivirusEngine::Initialize(CLog* newLog)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (engine)
        return kAvOk;
    log = newLog;
    if (access(folder.c_str(), R_OK | X_OK) != 0)
        return kAvNotAvailable;
    if (!LibraryReady())
        return kAvMissingLibrary;
    const int result = LoadLocked();
    if (result != kAvOk)
        return result;
    // The thread survives Uninitialize, so a later Initialize finds it here and must not start a
    // second one.
    if (!updateThread) {
        updateThread = std::make_unique<CAntiVirusUpdateThread>(this, log, kFirstUpdateInterval);
        updateThread->Start(this, 0);
    }
    return kAvOk;
}

// The caller holds the lock and has freed any earlier engine, since the pointer is overwritten at
// once. On failure the engine is freed again, so a non-null engine seen under the lock is ready to
// scan.
int CAntivirusEngine::LoadLocked()
{
    engine = cl_engine_new();
    if (!engine) {
        Log(kLogConfig, kLogCritical, "Failed to initialize core ClamAV Scanner");
        return kAvEngineRefused;
    }
    // Stat the folder before loading, so a change during the load is seen
    // by the next update.
    auto state = std::make_unique<cl_stat>();
    *state = {};
    cl_statinidir(folder.c_str(), state.get());
    unsigned int loaded = 0;
    // A load that finds no signatures is refused as well: such an engine would find nothing and
    // pass files as clean.
    if (cl_load(folder.c_str(), engine, &loaded, CL_DB_STDOPT) != CL_SUCCESS || loaded == 0) {
        Log(kLogConfig, kLogCritical, "Failed to load plugins");
        // The state is not yet in folderState, so FreeLocked would miss what the library allocated
        // for it.
        cl_statfree(state.get());
        FreeLocked();
        return kAvEngineRefused;
    }
    cl_engine_set_num(engine, CL_ENGINE_MAX_SCANTIME, kScanTimeLimitMs);
    // A compiled engine takes no more signatures, which is why Update builds a new one instead of
    // adding to this one.
    if (cl_engine_compile(engine) != CL_SUCCESS) {
        Log(kLogConfig, kLogCritical, "Failed to load plugins");
        cl_statfree(state.get());
        FreeLocked();
        return kAvEngineRefused;
    }
    folderState = std::move(state);
    signatures = loaded;
    int error = 0;
    const time_t databaseTime = static_cast<time_t>(cl_engine_get_num(engine, CL_ENGINE_DB_TIME, &error));
    // The later of the two times is used, so a file newer than the database's own time moves the
    // date forward.
    engineDate = std::max(databaseTime, NewestFileTime(folder));
    return kAvOk;
}

// Needs the lock. It can be called when nothing is loaded, as each pointer is tested and cleared.
void CAntivirusEngine::FreeLocked()
{
    if (engine) {
        cl_engine_free(engine);
        engine = nullptr;
    }
    if (folderState) {
        cl_statfree(folderState.get());
        folderState.reset();
    }
    signatures = 0;
}

// The update thread is left running. Until an engine is loaded again, by Initialize or by an
// update, scans return kAvNotInitialised.
void CAntivirusEngine::Uninitialize()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    FreeLocked();
}

bool CAntivirusEngine::IsInitialised() const
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    return engine != nullptr;
}

uint32_t CAntivirusEngine::SignatureCount() const
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    return signatures;
}

int CAntivirusEngine::ScanFile(const char* path, CStr& reportedFile, int* infected, CStr& virusName)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    return ScanLocked(path, nullptr, 0, reportedFile, infected, virusName);
}

// Null data becomes an empty string, because ScanLocked takes a null pointer as the order to open
// name as a file.
int CAntivirusEngine::ScanMemory(const char* data, size_t length, const char* name, int* infected, CStr& virusName)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    CStr reported;
    return ScanLocked(name, data ? data : "", length, reported, infected, virusName);
}

// Scans the file at path, or the memory when data is given, with path then serving as the name.
// The callers hold the lock for the whole scan, so an update cannot free the engine in the middle;
// scans therefore run one at a time. Without an engine the output arguments are left as they were.
int CAntivirusEngine::ScanLocked(const char* path, const char* data, size_t length, CStr& reportedFile, int* infected,
                                 CStr& virusName)
{
    if (!engine)
        return kAvNotInitialised;
    *infected = 0;
    virusName.Set(0, "");
    reportedFile.Set(0, "");
    cl_scan_options options {};
    options.general = CL_SCAN_GENERAL_HEURISTICS;
    options.parse = ~0u;
    const char* name = nullptr;
    unsigned long scanned = 0;
    // Stays an error if the memory cannot be mapped, so that case ends as a failed scan and not as
    // a clean one.
    cl_error_t result = CL_ERROR;
    if (!data) {
        result = cl_scanfile(path, &name, &scanned, engine, &options);
    } else if (cl_fmap_t* map = cl_fmap_open_memory(data, length)) {
        result = cl_scanmap_callback(map, path, &name, &scanned, engine, &options, nullptr);
        cl_fmap_close(map);
    }
    if (result == CL_CLEAN)
        return kAvOk;
    // Neither clean nor infected: the caller gets a failure and must not read the zero in
    // *infected as a clean result.
    if (result != CL_VIRUS)
        return kAvScanFailed;
    *infected = 1;
    reportedFile.AppendSz(path);
    virusName.AppendSz(name);
    return kAvOk;
}

// Loads the signatures again when the folder has changed or no engine is loaded. The result is
// kAvUpdateDone in every case; success or failure shows only in the log.
int CAntivirusEngine::Update(CAntiVirusUpdateThread*)
{
    Log(kLogMessage, kLogGeneral, "Checking for antivirus updates...");
    if (log)
        log->Flush(1);
    std::lock_guard<std::recursive_mutex> hold(lock);
    // cl_statchkdir returns 1 for a changed folder; anything else counts as up to date.
    if (engine && folderState && cl_statchkdir(folderState.get()) != 1) {
        Log(kLogMessage, kLogVerbose, "Antivirus is up to date.");
        return kAvUpdateDone;
    }
    // The old engine goes before the new one is loaded, so the two are never in memory together.
    // If loading fails there is no engine, and the next update tries again even if the folder has
    // not changed.
    FreeLocked();
    const int result = access(folder.c_str(), R_OK | X_OK) != 0 ? kAvNotAvailable
                       : !LibraryReady()                         ? kAvMissingLibrary
                                                                 : LoadLocked();
    if (result == kAvOk)
        Log(kLogMessage, kLogVerbose, "Antivirus updated.");
    else
        Log(kLogWarning, kLogCritical, "Antivirus update installation failed.");
    return kAvUpdateDone;
}

// Works only once Initialize has created the thread; before that the value is not kept.
void CAntivirusEngine::SetUpdateInterval(int64_t seconds)
{
    if (updateThread)
        updateThread->SetInterval(seconds, time(nullptr));
}

// Only stores the settings, as "host:port" and "user:password". Null texts count as empty, so a
// null host with port 0 gives ":0".
void CAntivirusEngine::SetProxy(int type, const char* host, int port, const char* user, const char* password)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    proxyType = type;
    proxyHostPort = std::string(host ? host : "") + ":" + std::to_string(port);
    proxyUserPassword = std::string(user ? user : "") + ":" + (password ? password : "");
}

void CAntivirusEngine::GetInfoXML(const char*, CStr& out)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    out.AppendSz("<antivirusinfo>");
    if (!engine) {
        out.AppendSz("<vpsinfo engine=\"ClamAV\" status=\"Initialization Error\" version=\"Unknown\" date=\"Unknown\" />\r\n");
        out.AppendSz("<viruslist count=\"0\"/>\r\n");
        out.AppendSz("</antivirusinfo>");
        return;
    }
    out.AppendSz("<vpsinfo engine=\"ClamAV\" status=\"Running\" version=\"");
    out.AppendSz(cl_retver());
    out.AppendSz("\" date=\"");
    AppendLocalDate(out, engineDate);
    out.AppendSz("\" />\r\n<viruslist count=\"");
    // The count is shown from 1000 signatures on; with 999 or fewer the attribute holds the
    // waiting text, so readers cannot rely on a number.
    if (signatures > 999)
        out.AppendInt64(signatures);
    else
        out.AppendSz("Awaiting initial update...");
    out.AppendSz("\" />\r\n</antivirusinfo>");
}

// Counts the characters of the three stored texts only, not the memory of the loaded engine.
int64_t CAntivirusEngine::TextBytes() const
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    return static_cast<int64_t>(folder.size() + proxyHostPort.size() + proxyUserPassword.size());
}
