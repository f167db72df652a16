// Taking a new configuration while running. A new text (sent by an
// administrator, or read from the configuration file after it was edited)
// waits as the pending configuration until the tick applies it on the main
// loop thread: the text becomes the configuration file and every component
// is set up again.
//
// The configuration lock is taken here. It guards the pending text (held
// here alone), the application's configuration with its load time and
// checksum, and the service settings; components read the configuration
// under it while they are set up again.
#pragma once

#include "platform/critical_section.h"

#include <memory>
#include <string>

class CServiceApp;
class CStr;
class CSyncObject;

class CReconfiguration {
public:
    // The reconfiguration of app, which outlives it.
    explicit CReconfiguration(CServiceApp& app);
    ~CReconfiguration();
    CReconfiguration(const CReconfiguration&) = delete;
    CReconfiguration& operator=(const CReconfiguration&) = delete;

    // Takes the text over as the pending configuration, replacing one that
    // waits; null or empty re-applies the loaded configuration.
    void Schedule(std::unique_ptr<CStr> text);
    // As Schedule, after the text (stamped as Apply stamps it) was written as
    // the configuration file: 0, or the errno of a failed write, when nothing
    // is scheduled and the old file stays as it was. A text without any
    // section is scheduled unsaved, for Apply to refuse.
    int SaveAndSchedule(std::unique_ptr<CStr> text);
    // 1 while a new configuration waits to be applied.
    int HasPending();
    // 1 when the configuration file's checksum changed and it was saved more
    // than 5 seconds after the last load, or, saved sooner, more than 5
    // seconds ago; its text is then pending.
    int CheckConfigFile();
    // Applies the pending configuration: a text becomes the configuration
    // file (the old one kept as ".backup") with the service version and the
    // update time in "Default", then every component is set up again (with
    // the lock released). A text without any section is refused and the
    // current configuration kept. 1.
    int Apply();
    // A malloc'd copy of the text the configuration was last loaded from or
    // saved as; the caller frees it.
    char* GetConfigText();
    // A copy of the pending text; empty when none waits.
    std::string GetPendingText();

    CSyncObject* GetLock() { return &lock; }

private:
    CServiceApp& app;
    CCriticalSection lock;
    std::unique_ptr<CStr> pending;
};
