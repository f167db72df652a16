// libFuzzer harness for the quoted-printable decoders and the header text
// with encoded words: the in-place decoder never lengthens its input and
// agrees with the codec on valid text; what the codec encodes decodes back
// to the same bytes (line breaks as CR LF); encoded words in any charset
// name are decoded and converted (code tables, iconv) without fault.
#include "foundation/codecs/charset_str.h"
#include "foundation/codecs/quoted_printable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Line breaks as the encoder writes them: CR LF, LF and lone CR all CR LF,
// but a lone one as the last byte, which is encoded as a byte.
std::string WithCRLF(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((text[i] == '\r' || text[i] == '\n') && i + 1 < text.size()) {
            out += "\r\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string buffer = text + '\0';
    const int32_t inPlace = QPDecode(static_cast<int32_t>(text.size()), buffer.data(), 0);
    Check(inPlace >= 0 && static_cast<size_t>(inPlace) <= text.size() && buffer[inPlace] == 0);
    CStr decoded;
    const int valid = CQPCodec::Instance().Decode(static_cast<int32_t>(text.size()), text.data(), decoded);
    if (valid && text.find('\0') == std::string::npos)
        Check(std::string(buffer.data(), inPlace) == std::string(decoded.data ? decoded.data : "", decoded.length));

    CStr encoded;
    CQPCodec::Instance().Encode(static_cast<int32_t>(text.size()), text.data(), encoded);
    CStr back;
    Check(CQPCodec::Instance().Decode(encoded.length, encoded.data, back) == 1);
    Check(std::string(back.data ? back.data : "", back.length) == WithCRLF(text));

    for (const char* target : {"UTF-8", "ISO-8859-1", "Shift_JIS", "GBK"}) {
        CCharsetStr header(static_cast<int32_t>(text.size()), text.data());
        header.ConvertTo(target);
        Check(header.length >= 0 && (header.length == 0 || header.data));
    }
    return 0;
}
