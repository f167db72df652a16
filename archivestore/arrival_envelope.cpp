// The arrival envelope through CEmail.
#include "archivestore/arrival_envelope.h"

#include "foundation/files/mem_stream.h"
#include "foundation/text/ascii_case.h"
#include "message/email.h"
#include "message/email_file.h"
#include "message/message_file_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <openssl/evp.h>

namespace {

constexpr size_t kArchiveToLimit = 256;

std::string LowerAddress(const char* text)
{
    return AsciiLowerCopy(text ? text : "");
}

}  // namespace

bool ReadArrivalEnvelope(std::string_view file, ArrivalEnvelope& envelope, size_t textLimit)
{
    // Clears a reused envelope first, so a failed load leaves it empty and not with the last
    // message's values.
    envelope = ArrivalEnvelope();
    auto memory = std::make_unique<CMemStream>();
    memory->buffer.Set(static_cast<int32_t>(file.size()), file.data());
    std::unique_ptr<CStream> stream = std::move(memory);
    CEmail email;
    if (!CEmailFile(email).Load(stream))
        return false;
    // Without a sender the field stays empty. Sender and recipients are lowered because they enter
    // the arrival key; the From address keeps its case.
    if (const CEmailAddress* sender = email.envelope.GetSender())
        envelope.sender = LowerAddress(sender->GetAddress(true));
    for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i)
        envelope.recipients.push_back(LowerAddress(email.envelope.GetRecipient(i)));
    if (CEmailAddress* from = email.fromField.Get()) {
        envelope.from = from->GetAddress(true) ? from->GetAddress(true) : "";
        envelope.display = from->GetDisplayName() ? from->GetDisplayName() : "";
    }
    for (int32_t i = 0; i < email.toField.GetCount(); ++i) {
        CEmailAddress* to = email.toField.Get(i);
        const char* address = to ? to->GetAddress(true) : nullptr;
        // Addresses are taken whole or not at all, and the first that does not fit ends the list.
        // Two bytes are counted for the separator even on the first: with 250 held, one of 7 makes
        // 259 and stops.
        if (!address || envelope.to.size() + strlen(address) + 2 > kArchiveToLimit)
            break;
        if (!envelope.to.empty())
            envelope.to += ", ";
        envelope.to += address;
    }
    const char* subject = email.subjectField.GetText("UTF-8");
    envelope.subject = subject ? subject : "";
    envelope.sent = email.GetDate(false);
    if (textLimit > 0)
        ExtractMessageText(email, textLimit, envelope.text);
    // unique drops only neighbours that are equal, so the sort must come first. It also makes the
    // key independent of the recipients' order.
    std::sort(envelope.recipients.begin(), envelope.recipients.end());
    envelope.recipients.erase(std::unique(envelope.recipients.begin(), envelope.recipients.end()),
                              envelope.recipients.end());
    return true;
}

std::string JoinMessageFile(std::string_view raw, std::string_view envelope)
{
    char length[16];
    // Pads on the left to ten columns: 1234 becomes six spaces and the digits.
    snprintf(length, sizeof length, "%10zu", raw.size());
    std::string file(kMessageFileMagic);
    file += kMessageFileVersion;
    file += kEmailTypeTag;
    file += length;
    file += raw;
    file += envelope;
    return file;
}

// Expects recipients already sorted and free of duplicates. The key has a fixed length, so the
// sender needs no separator; the newline before each recipient keeps "a" with "b" apart from "ab"
// alone.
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
