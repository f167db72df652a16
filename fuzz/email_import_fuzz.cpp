// libFuzzer harness for the import of plain messages: whatever the line
// ends, the stored message is the input with a CR before every LF that had
// none, and importing that again changes nothing.
#include "foundation/files/mem_stream.h"
#include "fuzz/fuzz_email.h"
#include "message/email.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string Stored(const std::string& raw)
{
    CEmail email;
    Check(ImportFuzzEmail(raw, email));
    email.subjectField.GetText("UTF-8");
    email.fromField.Get();
    email.toField.GetCount();
    CMemStream file;
    Check(email.WriteTo(&file, -1) == 1);
    return std::string(file.buffer.data ? file.buffer.data : "", file.buffer.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::string expected;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
            expected += '\r';
        expected += raw[i];
    }
    const std::string first = Stored(raw);
    Check(first.size() >= 26 + expected.size() && first.compare(26, expected.size(), expected) == 0);
    const std::string second = Stored(expected);
    Check(second.compare(26, expected.size(), expected) == 0);
    return 0;
}
