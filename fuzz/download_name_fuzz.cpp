// libFuzzer harness for the names files are downloaded under: whatever bytes
// a subject or an attachment's name holds, the name is whole UTF-8 without a
// control character, and the Content-Disposition line is one line whose
// two names are whole UTF-8.
#include "foundation/text/binstr.h"
#include "foundation/text/utf8_sequence.h"
#include "fuzz/fuzz_check.h"
#include "webbase/download_name.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Whether text is whole UTF-8 with no control character.
bool WholeUtf8WithoutControls(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const int length = ReadUtf8Character(p + at, static_cast<int32_t>(text.size() - at), &codePoint);
        if (length <= 0 || codePoint == kNotUtf8 || IsControlCharacter(codePoint))
            return false;
        at += static_cast<size_t>(length);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string shown = DownloadNameText(name);
    Check(WholeUtf8WithoutControls(shown));
    Check(DownloadNameText(shown) == shown);

    CStr line;
    AppendContentDisposition(name, size % 2 == 1, line);
    const std::string_view header(line.data ? line.data : "", static_cast<size_t>(line.length));
    Check(header.size() >= 2 && header.substr(header.size() - 2) == "\r\n");
    const std::string_view body = header.substr(0, header.size() - 2);
    Check(WholeUtf8WithoutControls(body));
    Check(body.find("filename*=UTF-8''") != std::string_view::npos);
    return 0;
}
