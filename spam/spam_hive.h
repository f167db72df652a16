// What the spam blocker asks of a honeypot hive: saving, merging another
// hive's folder, the addresses never learnt from, and its memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSpamHive {
public:
    virtual ~CSpamHive() = default;
    // Writes the hive to its folder; false when that failed.
    virtual bool Save() = 0;
    // Merges the hive kept in folder into this one; the result as a text
    // for the log.
    virtual std::string Merge(const char* folder) = 0;
    // Client addresses (patterns) the hive never learns from.
    virtual void SetExcludedIPs(const std::vector<std::string>& ips) = 0;
    // Estimated bytes held, for memory reports.
    virtual int64_t MemoryUse() const = 0;
};

// Makes the hive kept in folder, loaded from it.
using SpamHiveMaker = std::unique_ptr<CSpamHive> (*)(const char* folder);
