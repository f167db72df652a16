// Self-tests of the DNS resolver through its look-up API.
#include "app/dns_self_tests.h"

#include "foundation/text/binstr.h"
#include "message/email.h"
#include "message/email_address.h"
#include "net/dns_api.h"
#include "net/dns_result.h"
#include "net/dns_trace_log.h"
#include "platform/sleep_ms.h"
#include "storage/email_store.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Up to 120000 / 100 = 1200 repeats follow the first look-up. Only the pauses are counted, so slow
// look-ups make the whole wait longer than kGiveUpMs.
constexpr int32_t kPendingWaitMs = 100;
// A resolver walking from the root may take minutes; a self-test still ends.
constexpr int32_t kGiveUpMs = 120000;
constexpr int32_t kRoundPauseMs = 10;

// Repeats lookup while it answers kDnsWaiting, kPendingWaitMs apart.
int UntilAnswered(const std::function<int()>& lookup)
{
    int result = lookup();
    for (int32_t waited = 0; result == kDnsWaiting && waited < kGiveUpMs; waited += kPendingWaitMs) {
        SleepMs(kPendingWaitMs);
        result = lookup();
    }
    // Still kDnsWaiting when the time ran out, which the callers then report like an error code.
    return result;
}

std::string JoinHosts(const std::vector<std::string>& hosts)
{
    std::string joined;
    for (const std::string& host : hosts)
        joined += (joined.empty() ? "" : " ") + host;
    return joined;
}

void WriteLine(std::FILE* out, const std::string& line)
{
    std::fprintf(out, "%s\n", line.c_str());
}

// One replayed trace line: the look-up its label names, or false for a
// label that is not replayed.
bool ReplayLine(const std::string& line, std::string& answer)
{
    struct Replayed {
        const char* label;
        int (*lookup)(const char* name, CStr& text);
    };
    static const Replayed kReplayed[] = {
        {"TXT:", DNSLookupTXT},
        {"SPF:", DNSLookupSPF},
        {"A:", DNSLookupA},
    };
    // rfind with position 0 tests only the start of the line. MX stands apart from the table
    // because its look-up fills a list of hosts and not a CStr. "MX:example.com" asks for
    // "example.com".
    if (line.rfind("MX:", 0) == 0) {
        const std::string domain = line.substr(3);
        std::vector<std::string> hosts;
        const int result = UntilAnswered([&] { return DNSLookupMX(domain.c_str(), hosts); });
        answer = result == kDnsOk ? JoinHosts(hosts) : "error " + std::to_string(result);
        return true;
    }
    for (const Replayed& replayed : kReplayed) {
        const size_t labelLength = std::char_traits<char>::length(replayed.label);
        // Compares the label with its colon, so "AAAA:x" does not match "A:", and a line shorter
        // than the label does not match either.
        if (line.compare(0, labelLength, replayed.label) != 0)
            continue;
        const std::string name = line.substr(labelLength);
        CStr text;
        // The lambda runs inside this call only, so capturing the locals by reference is enough.
        const int result = UntilAnswered([&] { return replayed.lookup(name.c_str(), text); });
        answer = result == kDnsOk ? std::string(text.data ? text.data : "", text.length)
                                  : "error " + std::to_string(result);
        return true;
    }
    return false;
}

}  // namespace

int TestMXLookupErrors(std::FILE* out)
{
    std::error_code error;
    if (!std::filesystem::is_directory("emailerror", error))
        return -1;
    CEmailStore store;
    store.Open("Error Store", "emailerror", false, -1);
    for (std::unique_ptr<CEmail> email = store.GetFirst(); email; email = store.GetNext()) {
        for (int32_t i = 0; i < email->envelope.GetRecipientCount(); ++i) {
            CEmailAddress recipient(email->envelope.GetRecipient(i), nullptr);
            const char* domain = recipient.GetDomain();
            // An address without a domain has nothing to look up. A domain shared by several
            // recipients is looked up again for each.
            if (!domain || !*domain)
                continue;
            std::vector<std::string> hosts;
            const int result = UntilAnswered([&] { return DNSLookupMX(domain, hosts); });
            // An answer with an empty host list and a failed look-up give the same words; the code
            // in brackets tells them apart, being kDnsOk for the empty list.
            WriteLine(out, std::string(domain) + ": " +
                               (result == kDnsOk && !hosts.empty() ? JoinHosts(hosts)
                                                                   : "no MX entries (" + std::to_string(result) + ")"));
        }
    }
    return 0;
}

int TestMXLookupLog(std::FILE* out)
{
    // Read whole first: the look-ups below append to the same log.
    std::ifstream file(kDNSTraceLogPath, std::ios::binary);
    if (!file)
        return -1;
    std::stringstream text;
    text << file.rdbuf();
    file.close();
    std::string line;
    while (std::getline(text, line)) {
        // The file is opened in binary mode and getline removes only the line feed, so a carriage
        // return would otherwise become part of the name looked up.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string answer;
        // Lines with other labels, or with none, are passed over without output.
        if (ReplayLine(line, answer))
            WriteLine(out, line + " = " + answer);
    }
    return 0;
}

int TestMXLookupRepeat(int32_t count, std::FILE* out)
{
    // The length is written out, so it has to change with the list: a shorter list would leave
    // null pointers at the end.
    static const std::array<const char*, 20> kDomains = {
        "gmail.com",     "yahoo.com",   "hotmail.com", "outlook.com",  "aol.com",    "icloud.com",  "mail.com",
        "gmx.com",       "gmx.net",     "web.de",      "yandex.ru",    "mail.ru",    "zoho.com",    "fastmail.com",
        "protonmail.ch", "comcast.net", "verizon.net", "btinternet.com", "orange.fr", "free.fr",
    };
    if (count < 1)
        return -1;
    struct Tally {
        int32_t answered = 0, pending = 0, failed = 0;
    };
    std::array<Tally, kDomains.size()> tallies{};
    for (int32_t round = 0; round < count; ++round) {
        // Goes round the list: a count of 45 asks the first 5 domains three times and the other 15
        // twice.
        const size_t index = static_cast<size_t>(round) % kDomains.size();
        std::vector<std::string> hosts;
        // Asks once and does not use UntilAnswered, because an answer still pending is one of the
        // three outcomes counted here.
        const int result = DNSLookupMX(kDomains[index], hosts);
        Tally& tally = tallies[index];
        // The nested choice yields the counter itself and not a copy, so the increment reaches the
        // tally. Anything other than kDnsOk and kDnsWaiting counts as failed.
        ++(result == kDnsOk ? tally.answered : result == kDnsWaiting ? tally.pending : tally.failed);
        SleepMs(kRoundPauseMs);
    }
    // Lists every domain, so with a count below 20 the ones not reached show three zeros.
    for (size_t index = 0; index < kDomains.size(); ++index) {
        const Tally& tally = tallies[index];
        std::fprintf(out, "%s: %d answered, %d pending, %d failed\n", kDomains[index], tally.answered,
                     tally.pending, tally.failed);
    }
    return 0;
}
