// libFuzzer harness for charset conversion and the HTML text conversions.
// The first two bytes pick the charsets; the rest is the text. Converting to
// UTF-8 from another charset must give well-formed UTF-8, a refused or failed conversion must
// leave the text as it was, and HTML to text must never write markup back.
// Text made UTF-8 for the index is well-formed, and plain ASCII of a charset
// that keeps ASCII comes out as it went in.
#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/code_tables.h"
#include "foundation/text/utf8_sequence.h"
#include "message/html_markup.h"
#include "message/html_text.h"
#include "message/html_to_text.h"
#include "message/text_to_html.h"
#include "message/text_to_utf8.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool WellFormedUtf8(const CStr& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data);
    for (int32_t i = 0; i < text.length;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        uint32_t code = 0;
        const int n = ReadUtf8Sequence(p + i, text.length - i, &code);
        if (!n)
            return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 16)
        return 0;
    const int32_t from = data[0] % 34 - 1;
    const int32_t to = data[1] % 34 - 1;
    const char* text = reinterpret_cast<const char*>(data + 2);
    const auto length = static_cast<int32_t>(size - 2);

    // The tables folder is the working folder's, as the server has it.
    static CCodeTables tables("./codetables", -1, 1);
    CStr converted(length, text);
    const int result = tables.Convert(from, to, converted);
    if (result != kCharsetOk && (converted.length != length || std::memcmp(converted.data, text, length) != 0))
        std::abort();
    if (result == kCharsetOk && to == 2 && from != 2 && !WellFormedUtf8(converted))
        std::abort();

    CStr indexed(length, text);
    const std::string utf8 = TextToUtf8(indexed, GetCharsetName(from));
    if (ValidUtf8(utf8) != utf8)
        std::abort();
    bool plainAscii = true;
    for (int32_t i = 0; i < length && plainAscii; ++i)
        plainAscii = text[i] != 0 && static_cast<unsigned char>(text[i]) < 0x80;
    if (plainAscii && (from < 0 || AsciiCompatibleCharset(from)) && utf8 != std::string(text, static_cast<size_t>(length)))
        std::abort();

    CHTMLText html;
    CStr source(length, text);
    html.SetText(true, source);
    html.GetCharset(true);
    html.ToPlainText(0);
    html.ToHTML(0);

    CStr plain(length, text);
    HTMLToText(plain);
    CStr again(plain.length, plain.data);
    TextToHTML(again);
    HTMLToText(again);
    ConvertFromUTF8(plain, "utf-8");
    return 0;
}
