// The Secure component ("Secure", section "secure"): keeps the system's
// certificate folders loaded and, while "secure:dkimenable" is on, the DKIM
// key manager with its administration command SECUREDKIM. As an e-mail
// process it passes every message on unchanged. Main loop thread only.
#pragma once

#include "host/admin_verbs.h"
#include "mailcore/pipeline/email_process.h"
#include "smtp/secure/certificate_folders.h"
#include "smtp/secure/dkim_key_manager.h"

#include <cstdint>
#include <memory>
#include <string>

class CAdminReply;
class CConfig;
class CHTTPRequest;
class CXMLElement;

class CSecureComponent : public CEmailProcess, public CAdminVerbSource {
public:
    // The folders live below baseFolder ("./" or a path ending in '/'):
    // data/certs/in, data/certs/trusted and the key folder data/certs/dkim.
    explicit CSecureComponent(std::string baseFolder = "./");
    ~CSecureComponent() override;

    // The process settings; the certificate folders at the first call;
    // "secure:dkimenable" on makes the key manager when there is none and
    // gives it "secure:dkimpassphrase", off deletes it. Returns 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // It passes every message on as it is.
    bool MayTakeMessage() const override { return false; }
    // SECUREDKIM.
    CAdminVerbSource* VerbSource() override { return this; }
    void AddVerbs(CAdminVerbs& verbs) override;
    int64_t GetMemoryUsage(CStr& report) override;

    // SECUREDKIM: the key manager's CreateKeyCommand; kAdminNotHandled
    // while DKIM is off.
    int32_t SecureDKIMVerb(CHTTPRequest* request, CAdminReply* reply);

    // Null before the first configuration.
    CCertificateFolders* GetCertificateFolders() const { return certificates.get(); }
    // Null while DKIM is off.
    CDKIMKeyManager* GetKeyManager() const { return keys.get(); }
    // "secure:dkimpassphrase" (empty when not set); the caller wipes it
    // (WipeSecret) after use.
    static std::string ReadPassphrase(const CConfig& config, CXMLElement* root);
    // The key folder below baseFolder.
    static std::string KeyFolder(const std::string& baseFolder);

private:
    std::string baseFolder;
    std::unique_ptr<CCertificateFolders> certificates;
    std::unique_ptr<CDKIMKeyManager> keys;
};
