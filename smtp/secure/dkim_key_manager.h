// The DKIM keys of the domains the server sends for: the key command
// "SECUREDKIM" gives a domain and selector's public key (made on first
// request, then reused) with the DNS TXT record that publishes it.
#pragma once

#include "smtp/secure/dkim_key_files.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CAdminReply;
class CHTTPRequest;

class CDKIMKeyManager {
public:
    // Keys below folder ("<base>data/certs/dkim"), made now when missing,
    // private keys under passphrase.
    CDKIMKeyManager(const std::string& folder, const std::string& passphrase, int32_t bits = kDKIMKeyBits);

    // The passphrase for keys made from now on.
    void SetPassphrase(const std::string& passphrase);

    // SECUREDKIM: the request's domain and selector (DKIMRecordRequest)
    // are checked here; the key pair and the answer (DKIMKeyReply) are made
    // by a worker that the reply streams from (CDKIMKeySource), so the
    // answer is empty when the key could not be had. kAdminSuccess;
    // kAdminBadParameter with a text for a missing domain or selector, or
    // one that names no file below the key folder; kAdminThreadError when
    // no worker could be started.
    int32_t CreateKeyCommand(CHTTPRequest* request, CAdminReply* reply);

    const CDKIMKeyFiles& Files() const { return *files; }

private:
    std::unique_ptr<CDKIMKeyFiles> files;
    std::shared_ptr<std::mutex> pairLock = std::make_shared<std::mutex>();
};
