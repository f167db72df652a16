// The certificates of the machine's store with the uses they are good for,
// as the administration interface lists them.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <vector>

class CStr;

// Usage flags of a listed certificate; all three when it is good for every use.
enum CertificateUsage : uint32_t {
    kCertUsageServerAuth = 1,
    kCertUsageCodeSigning = 2,
    kCertUsageSecureEmail = 4,
    kCertUsageAll = 7,
};

// The usage flags of a certificate: those of its extended key usage, or all
// when it carries none (or allows any use).
uint32_t CertificateUsageFlags(X509* certificate);

class CCertificateList {
public:
    struct Entry {
        std::string name;      // friendly name, at most 127 characters
        std::string location;  // where it was found, as given to Fill
        uint32_t usage = 0;    // CertificateUsage flags
    };

    // One entry per certificate of the store in folder (the configured
    // store when null). 0, or -6 when there is no store.
    int Fill(const char* location, const char* folder = nullptr);

    const std::vector<Entry>& Entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// Appends "<certificates>", one line per certificate of the store that
// shares a bit with usageMask (every one for 0):
//   TAB <certificate name="..." location="Local Computer" usage="7" /> CR LF
// and "</certificates>". 0 when a certificate was listed, else -6.
int ListCertificatesXML(uint32_t usageMask, CStr& out, const char* folder = nullptr);
