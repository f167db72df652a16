// What the spam blocker asks of a honeypot hive: checking and teaching a
// message, saving, merging another hive's folder, the addresses never
// learnt from, and its memory.
#pragma once

#include "spam/spam_result.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CEmail;

class CSpamHive {
public:
    virtual ~CSpamHive() = default;
    // Checks email against the bees of the kinds asked (bits: 1 IP, 2
    // subject, 4 image, 8 body key); *kind is the bit of the kind that gave
    // the answer. 0 matched (the bee's key in *key), 1 no verdict, 2 known
    // good. A now of 0 means the clock's time.
    virtual int32_t Check(int32_t kinds, CEmail& email, int32_t* kind, uint32_t* key, time_t now) = 0;
    // Teaches email's traits as spam or as good, when force is set or the
    // message may teach, and it is not trusted. 0 when taught, else 1.
    virtual int32_t Teach(CEmail& email, bool force, bool spam, time_t now) = 0;
    // Teaches the messages attached to feedback mail as spam or as good:
    // each teachable one's first Received address, subject and images.
    // *counter (when given) grows by one per message taught. 0 when one was
    // taught, else 1.
    virtual int32_t TeachAttached(CEmail& feedback, bool spam, time_t now, int32_t* counter) = 0;
    // Writes the hive's changed parts to its folder: kSpamOk, kSpamUnchanged
    // when nothing changed, kSpamWriteFailed when a file could not be written.
    virtual int32_t Save() = 0;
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
