// A fixture for the tests of the processes that keep mail in a store of
// their own (the censor's Censored Store, the blocker's Blocked Store):
// the e-mail processor with that store's folder and two administrators,
// the process's counters, and stores read back by message name.
#pragma once

#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "tests/support/mailcore/process_flow.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class KeptStoreTest : public ::testing::Test {
protected:
    // The processor with the kept store's folder under folderKey of the
    // directories, a@local.org and b@local.org as administrators, and
    // settings in the process's section.
    ::testing::AssertionResult SetUpFlow(const std::string& folderKey, const std::string& section,
                                         const std::string& settings)
    {
        return flow.SetUp(folderKey + "=" + KeptFolder() +
                          "\n[Administrator]\nEmailAddressList=a@local.org, b@local.org\n[" + section + "]\n" +
                          settings);
    }

    std::string KeptFolder() { return flow.folder.Path("kept"); }

    // Registers the process's counters, hands it to the processor and
    // configures it.
    template <class Process>
    Process* Adopt(std::unique_ptr<Process> process)
    {
        process->SetStatistics(&statistics);
        process->RegisterCounters();
        return flow.Add(std::move(process));
    }

    void RunUntilIdle() { flow.Run(); }

    // The messages of a store by name, loaded.
    static std::map<std::string, std::unique_ptr<CEmail>> ByName(CEmailStore& store)
    {
        std::map<std::string, std::unique_ptr<CEmail>> named;
        store.Files().Invalidate();
        for (auto email = store.GetFirst(); email; email = store.GetNext())
            named[email->GetName()] = std::move(email);
        return named;
    }
    std::map<std::string, std::unique_ptr<CEmail>> ByName(CMailStores::Role role) { return ByName(flow.Store(role)); }
    std::map<std::string, std::unique_ptr<CEmail>> Queued() { return ByName(CMailStores::kQueue); }

    // The value of a counter, -1 when it was never registered.
    int32_t Counter(const char* name)
    {
        CStatistic* stat = statistics.Find(name);
        return stat ? stat->Get() : -1;
    }

    ProcessFlow flow;
    CStatistics statistics;
};
