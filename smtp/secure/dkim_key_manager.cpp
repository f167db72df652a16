/*
 * Checks a key command's input and leaves the slow work to a CDKIMKeySource that feeds the reply.
 * Each source copies the current key settings and shares one mutex with the others, so their key
 * file work runs one at a time.
 */
#include "smtp/secure/dkim_key_manager.h"

#include "core/service/admin_result.h"
#include "host/admin_reply.h"
#include "smtp/secure/dkim_key_source.h"
#include "smtp/secure/dkim_record.h"

#include <utility>

CDKIMKeyManager::CDKIMKeyManager(const std::string& folder, const std::string& passphrase, int32_t bits)
    : files(std::make_unique<CDKIMKeyFiles>(folder, passphrase, bits))
{
    // The result can be dropped: MakeKeyPair makes missing parents again and reports its own
    // failure.
    files->MakeKeyFolder();
}

void CDKIMKeyManager::SetPassphrase(const std::string& passphrase)
{
    // The new object is built from the old one before replacing it. References from Files() end
    // here, while running sources keep their copies with the old passphrase.
    files = std::make_unique<CDKIMKeyFiles>(files->Folder(), passphrase, files->Bits());
}

int32_t CDKIMKeyManager::CreateKeyCommand(CHTTPRequest* request, CAdminReply* reply)
{
    DKIMRecordRequest asked = DKIMRecordRequest::FromRequest(*request);
    if (asked.domain.empty() || asked.selector.empty()) {
        reply->text.AppendSz("SECUREDKIM needs a domain and a selector");
        return kAdminBadParameter;
    }
    if (!CDKIMKeyFiles::IsKeyName(asked.domain) || !CDKIMKeyFiles::IsKeyName(asked.selector)) {
        reply->text.AppendSz("The domain and the selector may not be \".\" or \"..\" nor hold a slash, a backslash, "
                             "a colon or a control character");
        return kAdminBadParameter;
    }
    auto source = std::make_unique<CDKIMKeySource>(*files, std::move(asked), pairLock);
    // Started before the reply owns it, so a failed start just destroys the source.
    if (!source->Begin())
        return kAdminThreadError;
    reply->SetSource(std::move(source));
    return kAdminSuccess;
}
