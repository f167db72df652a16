// A small blocking whois client (RFC 3912): the registry's server is chosen
// by the domain's ending, the answer is read until the server closes (up to
// a size limit), and a "Whois Server:" referral is followed at most twice,
// only to a plain host name on the whois port. For worker threads; it
// blocks its caller for at most its time-outs per server asked.
#pragma once

#include "foundation/text/binstr.h"
#include "net/whois_record.h"

#include <string>
#include <vector>

// Results of the whois operations.
enum WhoisResult : int {
    kWhoisOk = 0,
    kWhoisFailed = -2,  // no usable domain, no connection, or an empty answer
};

class CWhoisClient {
public:
    static constexpr int kWhoisPort = 43;
    static constexpr int kMaxReferrals = 2;
    static constexpr int32_t kMaxAnswer = 1048576;
    static constexpr int kWaitSeconds = 60;

    struct Server {
        std::string ending;  // ".com"; the first that the domain ends with is taken
        std::string host;
    };

    std::vector<Server> servers;  // in the order they are tried
    std::string defaultServer;    // for a domain with none of the endings
    int port = kWhoisPort;        // the port every server, referrals included, is asked on
    int waitSeconds = kWaitSeconds;

    // The registries' servers for .com, .net, .co.uk, .us, .fr, .be, .info,
    // .biz, .org, .mil, .gov, .gov.uk, .ac.uk, .edu and .no.
    CWhoisClient();

    // The server for domain.
    std::string ServerFor(const std::string& domain) const;
    // Asks for domain (a plain host name) and gives the answer: kWhoisOk,
    // or kWhoisFailed.
    int Lookup(const char* domain, CStr& answer);
    // Lookup, then writes the answer to folder/<domain>.txt (the domain made
    // a safe file name; the folder made, mode 0700, when missing) and parses
    // it into record. kWhoisOk, or kWhoisFailed (also when the file cannot
    // be written).
    int LookupToFile(const char* domain, CWhoisRecord& record, const char* folder = "temp/whois");

private:
    // One question to host; false when nothing came.
    bool Ask(const std::string& host, const std::string& domain, CStr& answer);
};

// The referral host of an answer ("Whois Server:" to the line end, trimmed);
// empty when there is none.
std::string WhoisReferral(const char* answer);
