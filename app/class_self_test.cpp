// The self-test of the RTF and TNEF readers.
#include "app/class_self_test.h"

#include "foundation/text/binstr.h"
#include "message/email.h"
#include "message/mime_part.h"
#include "message/rtf_reader.h"
#include "message/tnef_message.h"
#include "net/network_startup.h"
#include "storage/email_store.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace {

// Both the size asked for in each read and the mark by which BodyTextBytes knows the last piece.
constexpr int32_t kBodyPiece = 128 * 1024;
constexpr int32_t kTNEFLimit = 1024 * 1024;

// Takes the length from the CStr and not from a terminating zero; null data gives an empty text.
std::string TextOf(const CStr& text)
{
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : std::string();
}

// Adds up pieces until one comes back short, empty or null. A body of 300 KB takes three reads
// (128, 128 and 44 KB); one of exactly 256 KB also takes three, the last of them empty.
int64_t BodyTextBytes(CEmail& email)
{
    int64_t total = 0;
    for (int32_t offset = 0;; offset += kBodyPiece) {
        std::unique_ptr<CStr> piece = email.GetBodyText(kMimeTextPlain | kMimeHTML | kMimeTNEF, 0xFFFF, offset,
                                                        kBodyPiece, 0);
        if (!piece || piece->length <= 0)
            return total;
        total += piece->length;
        if (piece->length < kBodyPiece)
            return total;
    }
}

}  // namespace

int TestMessageClasses(std::FILE* out)
{
    NetworkCleanup();
    TestRTFReader();
    std::error_code error;
    // The RTF reader has already run by now, so -1 means only that the TNEF part was left out.
    if (!std::filesystem::is_directory("tnefstore", error))
        return -1;
    CEmailStore store;
    store.Open("In Store", "tnefstore", false, -1);
    for (std::unique_ptr<CEmail> email = store.GetFirst(); email; email = store.GetNext()) {
        const int64_t bodyBytes = BodyTextBytes(*email);
        CMimeMessage* attachment = email->FindFirstAttachment(0);
        if (!attachment || attachment == email.get()) {
            std::fprintf(out, "%s: %lld body bytes, no attachment\n", email->GetName(),
                         static_cast<long long>(bodyBytes));
            continue;
        }
        CStr data;
        attachment->ReadDecodedPieces(kBodyPiece, [&data](const CStr& piece) {
            // Cuts the last piece to fit: with 1,000,000 bytes gathered, 48,576 are left of the
            // 1,048,576, and a full piece of 131,072 is shortened to that. The answer turns false
            // once the limit is reached.
            const int32_t room = kTNEFLimit - data.length;
            data.Append(piece.length < room ? piece.length : room, piece.data);
            return data.length < kTNEFLimit;
        });
        CTNEFMessage tnef;
        tnef.Parse(data.data, data.length);
        const CStr rtf = tnef.GetRTFBody();
        const CStr body = tnef.GetBody();
        const CStr attendees = tnef.GetAttendees();
        // The texts made by TextOf are temporaries that live until the end of this statement, so
        // their c_str() pointers hold during the call.
        std::fprintf(out,
                     "%s: %lld body bytes, TNEF subject '%s', location '%s', %d RTF bytes, %d TNEF body bytes, "
                     "%d attendee bytes\n",
                     email->GetName(), static_cast<long long>(bodyBytes), TextOf(tnef.GetSubject()).c_str(),
                     TextOf(tnef.GetLocation()).c_str(), rtf.length, body.length, attendees.length);
    }
    return 0;
}
