// DNS answers for SPF checks that a test scripts: records by kind and name,
// each answered kDnsWaiting on its first question when the test wants to
// see the check wait, and the questions asked, in order.
#pragma once

#include "net/dns_result.h"
#include "smtp/spf_check.h"
#include "smtp/spf_lookup.h"
#include "smtp/spf_result.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class ScriptedSPFLookup : public CSPFLookup {
public:
    // Answers by "spf:", "a:", "aaaa:", "mx:" or "ptr:" and the name (or address);
    // mail hosts are joined by commas. A name without an answer gives
    // kDnsEmptyResponse, as a name that does not exist does.
    std::map<std::string, std::string> answers;
    // Names whose answer is kDnsServerFailure (a server that failed).
    std::set<std::string> failing;
    // Names whose answer is kDnsSeveralPolicies.
    std::set<std::string> severalPolicies;
    // Every name is kDnsWaiting when first asked.
    bool waitFirst = false;
    std::vector<std::string> asked;

    int LookupSPF(const char* domain, CStr& text) override { return Answer("spf:", domain, text); }
    int LookupA(const char* host, CStr& text) override { return Answer("a:", host, text); }
    int LookupAAAA(const char* host, CStr& text) override { return Answer("aaaa:", host, text); }
    int LookupPTR(const char* address, CStr& text) override { return Answer("ptr:", address, text); }
    int LookupMX(const char* domain, std::vector<std::string>& hosts) override
    {
        hosts.clear();
        CStr text;
        int rc = Answer("mx:", domain, text);
        if (rc != kDnsOk)
            return rc;
        std::string all(text.data, text.length);
        for (size_t start = 0; start <= all.size();) {
            size_t stop = all.find(',', start);
            if (stop == std::string::npos)
                stop = all.size();
            hosts.push_back(all.substr(start, stop - start));
            start = stop + 1;
        }
        return kDnsOk;
    }

    // How often key ("a:name" ...) was asked.
    int AskCount(const std::string& key) const
    {
        int count = 0;
        for (const std::string& question : asked)
            count += question == key;
        return count;
    }

private:
    int Answer(const char* kind, const char* name, CStr& text)
    {
        std::string key = std::string(kind) + (name ? name : "");
        asked.push_back(key);
        if (waitFirst && seen.insert(key).second)
            return kDnsWaiting;
        if (failing.count(key))
            return kDnsServerFailure;
        if (severalPolicies.count(key))
            return kDnsSeveralPolicies;
        auto found = answers.find(key);
        if (found == answers.end())
            return kDnsEmptyResponse;
        text.Set(static_cast<int32_t>(found->second.size()), found->second.data());
        return kDnsOk;
    }

    std::set<std::string> seen;
};

// Calls Check until it stops waiting (at most 1000 times); the final code,
// the result in *result and the number of waiting answers in *waits.
inline int CheckUntilDone(CSPFCheck& check, int* result, int* waits = nullptr)
{
    int rc = kSPFWaiting;
    int waited = 0;
    for (int i = 0; i < 1000 && rc == kSPFWaiting; ++i) {
        rc = check.Check(result);
        waited += rc == kSPFWaiting;
    }
    if (waits)
        *waits = waited;
    return rc;
}
