// libFuzzer harness for Exchange journal reports. The first byte chooses:
// odd, the rest is an envelope text, whose sender and Message-ID must be one
// line and whose recipients must be valid addresses, each once; even, the
// rest is a report's message (after an "X-MS-Journal-Report:" field) that
// is unwrapped into a store on the memory file system, where the copy must
// load again and leave nothing behind once deleted.
#include "archive/journal_report.h"
#include "foundation/files/mem_stream.h"
#include "fuzz/fuzz_check.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/message_file_header.h"
#include "storage/email_store.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

bool OneLine(const std::string& text)
{
    // An empty text passes, so a field that was not found counts as one line.
    return text.find_first_of("\r\n") == std::string::npos;
}

void CheckEnvelope(std::string_view text)
{
    const JournalEnvelope envelope = ParseJournalEnvelope(text);
    Check(OneLine(envelope.sender) && envelope.sender.size() <= text.size());
    Check(OneLine(envelope.messageId));
    // The empty case comes first because back() on an empty string is undefined. Only the two ends
    // are tested: "<a@b>" must have become "a@b", while a blank or bracket further inside is let
    // through.
    Check(envelope.messageId.empty() ||
          (envelope.messageId.find_first_of("<> \t") != 0 &&
           std::string("<> \t").find(envelope.messageId.back()) == std::string::npos));
    for (size_t i = 0; i < envelope.recipients.size(); ++i) {
        CEmailAddress address(envelope.recipients[i].c_str(), nullptr);
        Check(address.IsValid(false));
        Check(envelope.recipients[i].find_first_of(" \t\r\n,") == std::string::npos);
        for (size_t j = 0; j < i; ++j)
            Check(strcasecmp(envelope.recipients[i].c_str(), envelope.recipients[j].c_str()) != 0);
    }
}

CEmailStore& Store()
{
    // The process id keeps fuzzing processes that run side by side out of each other's folder.
    static const std::string folder = "/dev/shm/quarn-journal-fuzz-" + std::to_string(getpid()) + "/";
    static CEmailStore store(nullptr, false);
    // Being a static's initialiser, Open runs on the first call only; later inputs share the same
    // store.
    static const bool opened = (store.Open("Work", folder.c_str(), false, -1), true);
    (void)opened;
    return store;
}

void CheckUnwrap(std::string_view body)
{
    const std::string raw = "X-MS-Journal-Report: 1\r\n" + std::string(body);
    // The length is right-aligned in ten columns behind a 16-character tag: an empty body leaves
    // 24 raw bytes, written as eight spaces and "24". The size limit on the input keeps the number
    // at six digits, so the padding count cannot wrap below zero.
    const std::string file = std::string("TWKML100EMAIL   ") + std::string(10 - std::to_string(raw.size()).size(), ' ') +
                             std::to_string(raw.size()) + raw;
    std::unique_ptr<CStream> stream = std::make_unique<CMemStream>();
    static_cast<CMemStream*>(stream.get())->buffer.Set(static_cast<int32_t>(file.size()), file.data());
    stream->Seek(kMessageFileHeaderSize);
    CEmail report;
    report.AttachSource(stream, static_cast<int32_t>(raw.size()));
    // The copy's expected name, "rjournal", begins with this UID.
    report.SetUID("r");
    Check(IsJournalReport(report));

    CEmailStore& store = Store();
    std::unique_ptr<CEmail> copy;
    if (UnwrapJournalReport(store, report, copy)) {
        Check(copy != nullptr);
        Check(std::string(copy->GetName()) == "rjournal");
        for (int32_t i = 0; i < copy->envelope.GetRecipientCount(); ++i)
            Check(CEmailAddress(copy->envelope.GetRecipient(i), nullptr).IsValid(false));
        std::unique_ptr<CEmail> loaded = store.FindByName("rjournal");
        Check(loaded != nullptr);
        Check(loaded->envelope.GetRecipientCount() == copy->envelope.GetRecipientCount());
        loaded->ResetRead();
        // The chunks are thrown away; reading to the end is what exercises the stored copy.
        while (std::unique_ptr<CStr> chunk = loaded->ReadChunk()) {
        }
        loaded.reset();
        store.Delete(copy.get());
    } else {
        Check(copy == nullptr);
    }
    // Checked after a refusal too, which must leave no file either. On an error is_empty returns
    // false, so an unreadable folder also fails.
    std::error_code error;
    Check(std::filesystem::is_empty(store.Files().Folder(), error));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 18))
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1)
        CheckEnvelope(rest);
    else
        CheckUnwrap(rest);
    return 0;
}
