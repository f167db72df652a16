// The arrival envelope through CEmail.
#include "archivestore/arrival_envelope.h"

#include "foundation/mem_stream.h"
#include "message/email.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <openssl/evp.h>

namespace {

std::string LowerAddress(const char* text)
{
    std::string out(text ? text : "");
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool ReadArrivalEnvelope(std::string_view file, ArrivalEnvelope& envelope)
{
    envelope = ArrivalEnvelope();
    auto memory = std::make_unique<CMemStream>();
    memory->buffer.Set(static_cast<int32_t>(file.size()), file.data());
    std::unique_ptr<CStream> stream = std::move(memory);
    CEmail email;
    if (!email.LoadWithEnvelope(stream))
        return false;
    if (const CEmailAddress* sender = email.GetSender())
        envelope.sender = LowerAddress(sender->GetAddress(true));
    for (int32_t i = 0; i < email.GetRecipientCount(); ++i)
        envelope.recipients.push_back(LowerAddress(email.GetRecipient(i)));
    std::sort(envelope.recipients.begin(), envelope.recipients.end());
    envelope.recipients.erase(std::unique(envelope.recipients.begin(), envelope.recipients.end()),
                              envelope.recipients.end());
    return true;
}

StoreKey ArrivalKeyOf(const StoreKey& blob, const ArrivalEnvelope& envelope)
{
    std::string text(reinterpret_cast<const char*>(blob.data()), blob.size());
    text += envelope.sender;
    for (const std::string& recipient : envelope.recipients) {
        text.push_back('\n');
        text += recipient;
    }
    return StoreKeyOf(text);
}
