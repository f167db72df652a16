// The place of an import source that is not built yet: it keeps its name
// and the set-up it is given, and imports nothing.
#pragma once

#include "archive/archive_import_source.h"

#include <string>

class CArchiveSourceStandIn : public CArchiveImportSource {
public:
    explicit CArchiveSourceStandIn(const char* name);

    const char* Name() const override { return name.c_str(); }
    // Keeps the set-up; kSetUpOk.
    int32_t SetUp(const ArchiveSourceSetUp& given) override;
    const char* ErrorText() const override { return ""; }
    void SetSchedule(int continuous, int64_t intervalMs, int32_t nice) override;
    // Nothing runs; Started says whether it was asked to.
    void Start() override { started = true; }
    void SetUpMailboxList() override {}
    void RequestStop() override { stopRequested = true; }

    const ArchiveSourceSetUp& SetUpGiven() const { return setUp; }
    int SetUpCount() const { return setUps; }
    bool Started() const { return started; }
    bool StopRequested() const { return stopRequested; }
    int Continuous() const { return continuous; }
    int64_t IntervalMs() const { return intervalMs; }

private:
    std::string name;
    ArchiveSourceSetUp setUp;
    int setUps = 0;
    bool started = false;
    bool stopRequested = false;
    int continuous = 0;
    int64_t intervalMs = 0;
};
