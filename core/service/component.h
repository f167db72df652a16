// The component base: everything the application configures, starts, stops
// and asks for administration commands is a component.
//
// CConfigurable is configured from the configuration and its descriptor;
// CAppComponent adds a name, a configuration section, a lock for data shared
// with worker threads, a log, the enabled flag and the statistics manager;
// CServiceAppComponent adds the owning application, the flag of replaced
// downloads and the browse settings. The application's calling order:
// AddComponent (log opened, application set, and where the component takes
// the role, its administration verbs added and the file-cache updater given:
// VerbSource, FileCacheUser), ConfigureWithMainSwitch,
// RegisterCounters, Start when enabled; IdleWork, administration verbs and,
// after an unclean end, CrashRecovery while running;
// ConfigureWithMainSwitch again at a reconfiguration; Stop at the end, then
// deletion. All of these run on the main loop thread.
#pragma once

#include "core/logs/log.h"
#include "foundation/text/binstr.h"
#include "foundation/system/lock_holder.h"
#include "foundation/containers/xsz_list.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAdminVerbSource;
class CAppHost;
class CConfig;
class CFileCacheUser;
class CMailStoreUser;
class CMultiplexerOwner;
class CServerUsers;
class CStoreOwner;
class CUserChangeListener;
class CStatistics;
class CStr;
class CSyncObject;
class CXMLElement;

class CConfigurable {
public:
    virtual ~CConfigurable() = default;
    // Reads the component's settings; non-zero on success. flag is 0 when
    // called through the main switch.
    virtual int Configure(CConfig* config, CXMLElement* root, int flag) = 0;
    virtual void Start() {}
};

class CAppComponent : public CConfigurable {
public:
    // Copies both names; no log and no statistics yet; enabled.
    CAppComponent(const char* displayName, const char* sectionName);
    CAppComponent(const CAppComponent&) = delete;
    CAppComponent& operator=(const CAppComponent&) = delete;
    ~CAppComponent() override;

    // Called instead of Configure when the main switch is off.
    virtual void Disable() {}
    virtual int GetState() { return state; }
    // Registers the component's counters with GetStatistics().
    virtual void RegisterCounters() {}
    // Offered an idle pass of the main loop (idlePasses in a row so far);
    // non-zero when the component used it.
    virtual int IdleWork(int idlePasses);
    // Runs once after the configuration is loaded when the last run did not
    // end cleanly.
    virtual void CrashRecovery() {}
    // Sets the mark word to 0 under the component lock.
    virtual void ClearMark();
    // A new log for the component: ./logs/<display name>.log with start and
    // end lines and type names.
    virtual CLog* CreateLog();

    // Writes the lines that wait in the component's logs once their flush
    // period has passed (CLog::FlushDue): called by the main loop about
    // once a second. A component that owns logs beside its own (a protocol
    // log) flushes those too.
    virtual void FlushLogsDue();

    // Replaces the log by a new one from CreateLog.
    void OpenLog();
    // Deletes the log; lines not yet flushed are lost, and a log that never
    // flushed leaves no file (nor its folder).
    void DropLog();
    // Reads "mainswitch" of the component's section (1 when not set). On:
    // enables the component and returns Configure(config, root, 0). Off:
    // disables it, calls Disable and returns 1.
    int ConfigureWithMainSwitch(CConfig* config, CXMLElement* root);

    const char* GetDisplayName() const { return displayName.data; }
    // The section uid that prefixes the component's configuration keys.
    const char* GetSectionName() const { return sectionName.data; }
    CLog* GetLog() const { return log.get(); }
    // Writes a formatted line to the component's log (LogTo): nothing when it
    // has none or its filter keeps the line out.
    void Log(int type, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // The lock for the component's own data shared with worker threads.
    CSyncObject* GetLock() const { return lock.GetLock(); }
    int IsEnabled() const { return enabled; }
    int GetMark() const { return mark; }
    // The application's statistics manager (not owned), given before
    // RegisterCounters.
    void SetStatistics(CStatistics* manager) { statistics = manager; }
    CStatistics* GetStatistics() const { return statistics; }

protected:
    int mark = 0;
    int state = 0;

private:
    CLockHolder lock;
    std::unique_ptr<CLog> log;
    CStr displayName;  // never null, "" when none was given
    CStr sectionName;
    int enabled = 1;
    CStatistics* statistics = nullptr;
};

class CServiceAppComponent : public CAppComponent {
public:
    CServiceAppComponent(const char* displayName, const char* sectionName);
    ~CServiceAppComponent() override;

    // Raised by the file-cache updater (under the component lock) when a
    // file the component downloads was replaced; the component looks at it
    // in its next configuration and lowers it (0) once it read the file.
    void SetDataUpdated(int on);
    int IsDataUpdated() const;
    // Called once when the service ends.
    virtual void Stop() {}
    // The bytes the component holds; details may be written to report.
    virtual int64_t GetMemoryUsage(CStr& report) = 0;
    // What the administrator must know beside the service's state: a line
    // per trouble that holds up the component's work (a store refusing its
    // files); none while all is well. Shown by GETSTATUS.
    virtual std::vector<std::string> StatusWarnings() { return {}; }

    // The roles a component may take beyond the base, for the application
    // to find without asking the run-time type: each is the component
    // itself or one of its members (it stays the component's), null when
    // the component takes no such role. Each role's interface is declared
    // by the library that calls it.
    // Answers administration verbs (host/admin_verbs.h).
    virtual CAdminVerbSource* VerbSource() { return nullptr; }
    // Downloads files kept fresh by the file-cache updater
    // (net/file_cache_user.h).
    virtual CFileCacheUser* FileCacheUser() { return nullptr; }
    // The roles the mail server application asks of its components and
    // processes (mailcore/app/, mailcore/pipeline/, mailcore/stores/): lent
    // the message stores, polled through its multiplexers, exposing stores
    // to the store command, offering the server's users, hearing of changed
    // users.
    virtual CMailStoreUser* MailStoreUser() { return nullptr; }
    virtual CMultiplexerOwner* MultiplexerOwner() { return nullptr; }
    virtual CStoreOwner* StoreOwner() { return nullptr; }
    virtual CServerUsers* ServerUsers() { return nullptr; }
    virtual CUserChangeListener* UserChangeListener() { return nullptr; }

    // 1 while the main switch has the component enabled.
    int IsActive() const { return IsEnabled(); }

    // The application the component was added to (not owned), or null.
    void SetApp(CAppHost* owner) { app = owner; }
    CAppHost* GetApp() const { return app; }

    // The folders and masks of the directory-browse commands (each copied
    // with '\' turned into '/'; null for none): the directory verbs exist
    // while folder is set.
    void SetTextSettings(const char* folder, const char* customFolder, const char* fileMask,
                         const char* folderMask, const char* thirdMask);
    const char* GetBrowseFolder() const { return browse[0].data; }
    const char* GetCustomFolder() const { return browse[1].data; }
    const char* GetFileMask() const { return browse[2].data; }
    const char* GetFolderMask() const { return browse[3].data; }
    const char* GetThirdMask() const { return browse[4].data; }
    // Paths the merged directory listing leaves out.
    CXSZList& GetHiddenList() { return hiddenList; }
    // Whether the hidden list was read from its file yet (once per process).
    bool IsHiddenListLoaded() const { return hiddenListLoaded; }
    void SetHiddenListLoaded() { hiddenListLoaded = true; }
    // The bytes of the browse settings and the hidden list, for the
    // component's memory report.
    int64_t GetMemoryUsage() const;

private:
    CAppHost* app = nullptr;
    int dataUpdated = 0;  // guarded by the component lock
    CStr browse[5];  // null data for a setting not given
    CXSZList hiddenList;
    bool hiddenListLoaded = false;
};
