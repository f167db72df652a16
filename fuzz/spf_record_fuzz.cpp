// libFuzzer harness for SPF records and their macros: two records (the
// sender's domain gets the first, names asked later either), a sender and
// a HELO name from the input, DNS answers made up on the spot (some of them
// late). Beyond crashes it checks what the sender checks rely on: the check
// ends, its code and result are ones it documents, and it asks no name
// that DNS could not carry, nor more than its limits allow.
#include "fuzz/fuzz_require.h"
#include "net/dns_result.h"
#include "smtp/spf_check.h"
#include "smtp/spf_record.h"
#include "smtp/spf_result.h"
#include "smtp/spf_lookup.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

class MadeUpLookup : public CSPFLookup {
public:
    std::string records[2];
    uint8_t options = 0;
    int asked = 0;
    int recordsAsked = 0;

    int LookupSPF(const char* domain, CStr& text) override
    {
        ++recordsAsked;
        int rc = Ask(domain);
        if (rc != kDnsOk)
            return rc;
        const std::string& record = records[Hash(domain) & 1];
        text.Set(static_cast<int32_t>(record.size()), record.data());
        return record.empty() ? kDnsEmptyResponse : kDnsOk;
    }
    int LookupA(const char* host, CStr& text) override
    {
        int rc = Ask(host);
        if (rc == kDnsOk)
            text.Set(0, nullptr), text.AppendSz(Hash(host) % 3 == 0 ? "192.0.2.1,10.0.0.5" : "198.51.100.7");
        return rc;
    }
    int LookupAAAA(const char* host, CStr& text) override
    {
        int rc = Ask(host);
        if (rc == kDnsOk)
            text.Set(0, nullptr), text.AppendSz(Hash(host) % 3 == 0 ? "2001:db8::1,::ffff:10.0.0.5" : "2001:db8::7");
        return rc;
    }
    int LookupMX(const char* domain, std::vector<std::string>& hosts) override
    {
        hosts.clear();
        int rc = Ask(domain);
        for (int i = 0; rc == kDnsOk && i < (options >> 4); ++i)
            hosts.push_back("m" + std::to_string(i) + ".test");
        return rc;
    }
    int LookupPTR(const char* address, CStr& text) override
    {
        int rc = Ask(address);
        if (rc == kDnsOk)
            text.Set(0, nullptr), text.AppendSz("h.test.,mail.x.test,other");
        return rc;
    }

private:
    static unsigned Hash(const char* name)
    {
        unsigned hash = 0;
        for (const char* at = name; *at; ++at)
            hash = hash * 31 + static_cast<unsigned char>(*at);
        return hash;
    }
    // Late for a name asked the first time when the options say so; a
    // failure or nothing for some names.
    int Ask(const char* name)
    {
        ++asked;
        Require(name != nullptr);
        const std::string text(name);
        if ((options & 1) && seen.insert(text).second)
            return kDnsWaiting;
        switch (Hash(name) % 7) {
        case 0:
            return kDnsEmptyResponse;
        case 1:
            return (options & 2) ? kDnsFailure : kDnsOk;
        default:
            return kDnsOk;
        }
    }
    std::set<std::string> seen;
};

std::string TakeLine(const std::string& input, size_t& at)
{
    size_t stop = input.find('\n', at);
    if (stop == std::string::npos)
        stop = input.size();
    std::string line = input.substr(at, stop - at);
    at = stop < input.size() ? stop + 1 : stop;
    return line;
}

// Every name a mechanism asks must fit DNS.
class CheckingLookup : public MadeUpLookup {
public:
    int LookupA(const char* host, CStr& text) override
    {
        const int kind = CheckSPFName(host, static_cast<int32_t>(std::string(host).size()));
        Require(kind == kSPFNameFine);
        return MadeUpLookup::LookupA(host, text);
    }
    int LookupAAAA(const char* host, CStr& text) override
    {
        Require(CheckSPFName(host, static_cast<int32_t>(std::string(host).size())) == kSPFNameFine);
        return MadeUpLookup::LookupAAAA(host, text);
    }
    int LookupSPF(const char* domain, CStr& text) override
    {
        Require(CheckSPFName(domain, static_cast<int32_t>(std::string(domain).size())) == kSPFNameFine);
        return MadeUpLookup::LookupSPF(domain, text);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckingLookup lookup;
    lookup.options = data[0];
    size_t at = 0;
    lookup.records[0] = TakeLine(input, at);
    lookup.records[1] = TakeLine(input, at);
    const std::string sender = TakeLine(input, at);
    const std::string helo = TakeLine(input, at);

    CSPFCheck check(lookup);
    check.Clear();
    static const char* const clients[] = {"192.0.2.1", "10.0.0.5", "2001:db8::1", "::ffff:192.0.2.1"};
    check.ip.AppendSz(clients[(data[0] >> 2) & 3]);
    check.sender.AppendSz(sender.c_str());
    check.helo.AppendSz(helo.c_str());
    int result = -1;
    int rc = kSPFWaiting;
    for (int i = 0; i < 1000 && rc == kSPFWaiting; ++i)
        rc = check.Check(&result);
    Require(rc == kSPFFinished || rc == kSPFUnknownTerm || rc == kSPFNotEvaluated);
    Require(result >= kSPFPass && result <= kSPFPermError);
    Require(rc != kSPFNotEvaluated || result == kSPFNone);
    Require(rc != kSPFUnknownTerm || result == kSPFPermError);
    // One record lookup for the sender's domain and one per include or
    // redirect, of which there are at most ten; each name asked at most
    // twice (late, then answered).
    Require(lookup.recordsAsked <= 2 * 11);
    (void)check.GetTrace();
    // Finished: the check answers Neutral until it is cleared.
    Require(check.Check(&result) == kSPFFinished && result == kSPFNeutral);
    return 0;
}
