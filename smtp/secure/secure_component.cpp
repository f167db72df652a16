/*
 * Ties the life of the DKIM key manager to the configuration: Configure makes it, updates it or
 * drops it, and the administration command is answered only while it exists. The passphrase is
 * fetched for the handover alone, and the local copy is wiped right after.
 */
#include "smtp/secure/secure_component.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/service/admin_result.h"
#include "smtp/secure/secret_wipe.h"

#include <openssl/crypto.h>
#include <utility>

CSecureComponent::CSecureComponent(std::string baseFolder)
    : CEmailProcess("Secure", "secure"), baseFolder(std::move(baseFolder))
{
}

CSecureComponent::~CSecureComponent() = default;

std::string CSecureComponent::KeyFolder(const std::string& baseFolder)
{
    return baseFolder + "data/certs/dkim";
}

std::string CSecureComponent::ReadPassphrase(const CConfig& config, CXMLElement* root)
{
    CStr passphrase;
    config.GetPassword(root, ConfigKey("secure:dkimpassphrase"), passphrase);
    // Copied first, because the cleansing below overwrites the buffer in place. A null buffer
    // gives an empty text.
    std::string secret = passphrase.data ? std::string(passphrase.data, static_cast<size_t>(passphrase.length)) : "";
    if (passphrase.data && passphrase.length > 0)
        OPENSSL_cleanse(passphrase.data, static_cast<size_t>(passphrase.length));
    return secret;
}

int CSecureComponent::Configure(CConfig* config, CXMLElement* root, int flag)
{
    CEmailProcess::Configure(config, root, flag);
    if (!certificates)
        certificates = std::make_unique<CCertificateFolders>(baseFolder);
    // Stays 0 when config is null, so the early return below also keeps *config from being used
    // then.
    int32_t enabled = 0;
    if (config)
        config->GetBool(root, ConfigKey("secure:dkimenable"), &enabled);
    if (!enabled) {
        keys.reset();
        return 1;
    }
    std::string secret = ReadPassphrase(*config, root);
    // An existing manager only gets the new passphrase, so a pointer from GetKeyManager stays
    // valid while DKIM stays on.
    if (!keys)
        keys = std::make_unique<CDKIMKeyManager>(KeyFolder(baseFolder), secret);
    else
        keys->SetPassphrase(secret);
    WipeSecret(secret);
    return 1;
}

void CSecureComponent::AddVerbs(CAdminVerbs& verbs)
{
    static const AdminVerb<CSecureComponent> kVerbs[] = {{"SECUREDKIM", &CSecureComponent::SecureDKIMVerb}};
    verbs.Add(*this, kVerbs);
}

int32_t CSecureComponent::SecureDKIMVerb(CHTTPRequest* request, CAdminReply* reply)
{
    if (!keys)
        return kAdminNotHandled;
    return keys->CreateKeyCommand(request, reply);
}

int64_t CSecureComponent::GetMemoryUsage(CStr& report)
{
    // Counts the object itself, not what certificates and keys point to.
    return CEmailProcess::GetMemoryUsage(report) + static_cast<int64_t>(sizeof(*this));
}
