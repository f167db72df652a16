/*
 * Produces the key command's answer: gets the key pair under the shared lock, records the result
 * code, and on success appends the XML reply.
 */
#include "smtp/secure/dkim_key_source.h"

#include "smtp/secure/secure_result.h"

#include <string>
#include <utility>

CDKIMKeySource::CDKIMKeySource(const CDKIMKeyFiles& files, DKIMRecordRequest request,
                               std::shared_ptr<std::mutex> pairLock)
    : CThreadDataSource("DKIMKey"), files(files), request(std::move(request)), pairLock(std::move(pairLock))
{
}

CDKIMKeySource::~CDKIMKeySource()
{
    // Called here because files, request and pairLock, which Produce uses, are destroyed before
    // the base destructor runs.
    Stop();
}

void CDKIMKeySource::Produce(CStr& result)
{
    std::string publicKeyPem;
    int32_t got;
    {
        // Covers the file work only. A second command for the same new pair waits, then finds the
        // finished public file.
        std::lock_guard<std::mutex> hold(*pairLock);
        got = files.GetKeyPair(request.domain, request.selector, publicKeyPem);
    }
    keyResult.store(got);
    if (got != kSecureOk)
        return;
    const std::string reply = DKIMKeyReply(request, publicKeyPem);
    result.Append(static_cast<int32_t>(reply.size()), reply.data());
}
