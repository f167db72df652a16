// A message for rule tests and benchmarks: every property a rule reads is a
// plain field the test sets.
#pragma once

#include "foundation/text/ascii_case.h"
#include "mailcore/rules/rule_message.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Answers rule queries from public fields that the test sets directly, with no parsing or checks
// between them. An empty from, sender or subject is reported as null, so a test cannot present one
// that exists but is empty. Text pointers point into the fields and go stale when that field
// changes, while BodyText makes a new CStr for each read.
class CRuleMessageStub : public CRuleMessage {
public:
    uint32_t directions = 1;
    int32_t typeNumber = 0;
    std::string from;            // empty: no From: address
    std::string sender;          // empty: no envelope sender
    std::vector<std::string> recipients;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    bool outOfOffice = false;
    bool nonDelivery = false;
    bool attachment = false;
    int64_t sentDate = -1;
    int64_t rawSize = 1000;
    std::string subject;         // empty: no Subject: header
    std::string body;
    std::map<std::string, std::string> meta;
    int32_t bodyReads = 0;       // calls of BodyText

    uint32_t Directions() override { return directions; }
    int32_t TypeNumber() override { return typeNumber; }
    const char* FromAddress() override { return from.empty() ? nullptr : from.c_str(); }
    const char* UnwrappedSender() override { return sender.empty() ? nullptr : sender.c_str(); }
    int32_t RecipientCount() override { return static_cast<int32_t>(recipients.size()); }
    // at() throws std::out_of_range for a negative index or one past the end.
    const char* Recipient(int32_t index) override { return recipients.at(index).c_str(); }
    bool IsInTo(const char* address) override { return Holds(to, address); }
    bool IsInCc(const char* address) override { return Holds(cc, address); }
    bool IsOutOfOffice() override { return outOfOffice; }
    bool IsNonDelivery() override { return nonDelivery; }
    bool HasAttachment() override { return attachment; }
    int64_t SentDate() override { return sentDate; }
    int64_t RawSize() override { return rawSize; }
    const char* RawSubject() override { return subject.empty() ? nullptr : subject.c_str(); }
    std::unique_ptr<CStr> BodyText(int32_t offset, int32_t maxLength) override
    {
        // Counted before the range check, so reads that return null count too.
        ++bodyReads;
        if (offset < 0 || static_cast<size_t>(offset) >= body.size())
            return nullptr;
        // With a 10-byte body and offset 4, a maxLength of 100 gives 6 bytes. A negative maxLength
        // turns into a huge size_t and also gives the whole rest.
        size_t length = std::min(body.size() - offset, static_cast<size_t>(maxLength));
        return std::make_unique<CStr>(static_cast<int32_t>(length), body.data() + offset);
    }
    const char* GetMeta(const char* name) override
    {
        // find adds no entry for an unknown name, and a stored empty value comes back as "", not
        // null.
        auto found = meta.find(name);
        return found == meta.end() ? nullptr : found->second.c_str();
    }
    void SetMeta(const char* name, const char* value) override { meta[name] = value; }

private:
    static bool Holds(const std::vector<std::string>& addresses, const char* address)
    {
        return std::any_of(addresses.begin(), addresses.end(), [address](const std::string& entry) {
            // Lengths are compared first, so an entry that is only a prefix of address does not
            // match.
            return entry.size() == std::strlen(address) && AsciiEqualNoCase(entry.c_str(), address, entry.size());
        });
    }
};
