// Whether one of the archive's working folders (Input, Queue) refuses the
// files written into it now: why its last write failed, when the next try
// is due, and which messages the log named while it refuses.
#pragma once

#include <chrono>
#include <set>
#include <string>

class CArchiveFolderRefusal {
public:
    // The pause between two tries while the folder refuses.
    static constexpr std::chrono::milliseconds kRetryPeriod{5000};

    // kRetryPeriod unless the environment's QUARN_ARCHIVE_RETRY_MS sets
    // another (the hook through which tests of the whole program shorten
    // the wait).
    static std::chrono::milliseconds DefaultRetryPeriod();

    // A write into the folder failed for why (see WriteFailureReason): it
    // refuses from now on, and the next try is due a period later. True
    // when the folder took files until now.
    bool Refused(std::string why);
    // A write into the folder went through: true when it refused until now.
    bool Took();
    bool Refusing() const { return !reason.empty(); }
    // Why the last write failed; empty while the folder takes files.
    const std::string& Reason() const { return reason; }
    // Whether a write may be tried now: while the folder takes files, or
    // once the period after the last failure passed (which starts the
    // next period, so that one try a period goes ahead).
    bool TryDue();
    // True the first time a message is named while the folder refuses.
    bool FirstFor(const std::string& name) { return named.insert(name).second; }

    std::chrono::milliseconds period = DefaultRetryPeriod();

private:
    std::string reason;
    std::chrono::steady_clock::time_point nextTry;
    std::set<std::string> named;
};

// Why a write into folder failed with the store's result: a read-only or
// full file system, the store's file limit, else the system's error text
// of errorNumber (as errno was after the failure).
std::string WriteFailureReason(const std::string& folder, int storeResult, int errorNumber);
