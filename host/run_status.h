// The marks of a running service: the run-status file
// ("<service>run.status" in the working folder), there while the service
// runs, so that a start that finds it knows the last run ended uncleanly;
// and the single-instance lock of the service name, which no two processes
// hold at once.
#pragma once

#include <memory>

class CAppHost;
class CSharedMutex;
class CStdFile;
class CStr;

class CRunStatus {
public:
    // The marks of app's service, named after its service name; app
    // outlives them.
    explicit CRunStatus(CAppHost& app);
    ~CRunStatus();
    CRunStatus(const CRunStatus&) = delete;
    CRunStatus& operator=(const CRunStatus&) = delete;

    // Writes the run-status file (making the logs folder when missing);
    // sets the unclean-end flag when the file was there already, and with it
    // level Debug for the logs configured from here on.
    void MarkRunning();
    // Removes the run-status file when MarkRunning wrote it (a clean end
    // leaves none).
    void RemoveRunStatus();
    // Whether the run-status file was there at start-up.
    int IsUncleanEnd() const { return uncleanEnd; }
    // The run-status file: the service name followed by "run.status", in the
    // working folder.
    void BuildRunStatusPath(CStr& path) const;

    // 1 when another process holds the single-instance lock of the service
    // name (or the lock cannot be had); 0 when this process now holds it.
    // Always 0 while singleInstanceCheck is off.
    int IsOtherInstanceRunning();
    // Whether the lock file could be opened, once IsOtherInstanceRunning
    // made the lock.
    bool InstanceLockOpened() const;
    // Lets this service's single-instance lock go and drops it.
    void DropInstanceLock();

    // Switches (both on by default).
    int keepsRunStatus = 1;
    int singleInstanceCheck = 1;

private:
    CAppHost& app;
    std::unique_ptr<CStdFile> runStatusFile;
    int uncleanEnd = 0;
    std::unique_ptr<CSharedMutex> instanceLock;
};

// Lets the single-instance lock go, so that a program started from here can
// take it before this process ends.
void ReleaseSingleInstanceLock();
