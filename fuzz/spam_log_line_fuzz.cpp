// libFuzzer harness for the spam log's record of a message: whatever its
// subject holds (encoded words, 8-bit bytes in any declared charset, line
// breaks), the subject is whole UTF-8 and the record one line of it.
#include "foundation/text/utf8_sequence.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_email.h"
#include "spam/spam_log_line.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Whether text is whole UTF-8, and with oneLine also free of CR, LF, NEL and
// the line and paragraph separators.
bool WholeUtf8(std::string_view text, bool oneLine)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const int length = ReadUtf8Character(p + at, static_cast<int32_t>(text.size() - at), &codePoint);
        if (length <= 0 || codePoint == kNotUtf8)
            return false;
        if (oneLine && (codePoint == '\r' || codePoint == '\n' || codePoint == 0x85 || codePoint == 0x2028 ||
                        codePoint == 0x2029))
            return false;
        at += static_cast<size_t>(length);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    CEmail email;
    if (!ImportFuzzEmail(raw, email))
        return 0;
    SpamLogFields fields;
    fields.subject = SpamLogSubject(email);
    fields.sender = raw.substr(0, 40);
    fields.reason = raw.substr(raw.size() / 2);
    Check(WholeUtf8(fields.subject, false));
    Check(WholeUtf8(FormatSpamLogLine(fields), true));
    return 0;
}
