// Self-signed server certificates for the TLS servers when none is
// configured or the configured one is missing: an RSA key and a certificate
// signed with it (SHA-256, not a certificate authority), stored in the
// machine's certificate store (cert_store.h) under its common name, with a
// DER copy "SelfSigned.cer" (in the working folder for the command-line
// tool, beside the store's certificates for a server's own).
#pragma once

#include "net/cert_store.h"

#include <cstdint>
#include <string>

class CStr;

// Rows of the extended key usage a created certificate carries.
enum CertificatePurpose : uint32_t {
    kPurposeServerAuth = 1,    // 1.3.6.1.5.5.7.3.1
    kPurposeClientAuth = 2,    // 1.3.6.1.5.5.7.3.2
    kPurposeCodeSigning = 4,   // 1.3.6.1.5.5.7.3.3
    kPurposeSecureEmail = 8,   // 1.3.6.1.5.5.7.3.4
    kPurposeTimeStamping = 16, // 1.3.6.1.5.5.7.3.8
};

struct SelfSignedRequest {
    // "CN=host,O=organisation": type=value pairs separated by commas; the
    // types CN, O, OU, L, S or ST, C, DC and E. Empty values are left out.
    const char* subject = nullptr;
    int validityMonths = 60;
    uint32_t purposes = kPurposeServerAuth;
    int keyBits = 2048;
    // Where the DER copy goes; null writes none.
    const char* copyFile = kSelfSignedCopyName;
    // Whether what was saved and every failing step are printed on the
    // console (the command-line tools).
    bool console = true;
};

// Makes the key and certificate and stores them under the subject's common
// name, replacing a certificate of that name. A common name that is a host
// name or an IPv4 or IPv6 address is also the certificate's subject
// alternative name. The store is written first, then the copy. With
// console set, what was saved and every failing step are printed. 0, or -1.
int CreateSelfSignedCertificate(const SelfSignedRequest& request);

// The certificate for this machine's host: the public host name or address
// when known and usable, else the own host name. name receives that host.
// 0 when the store already holds a certificate of that name or one was made
// (subject "CN=<host>,O=<organisation>", the organisation's ',' '&' and '='
// made blanks, its DER copy "SelfSigned.cer" in the store's folder, nothing
// printed); -1 when making it failed. copyMade (when given) receives the
// copy's path when one was made now, else is emptied.
int FindOrCreateSelfSignedCertificate(CStr& name, std::string* copyMade = nullptr);

// The administration command's listing: ListCertificatesXML, and when it
// finds nothing, the machine's self-signed certificate is found or made
// (FindOrCreateSelfSignedCertificate) and the store listed again. 0 when a
// certificate was listed, else -6.
int ListCertificatesOrCreateXML(uint32_t usageMask, CStr& out);
