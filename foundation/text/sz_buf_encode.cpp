// Encodings applied to the whole second counted string.
#include "foundation/codecs/base64.h"
#include "foundation/text/sz_buf.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/text/wide_str.h"

#include <limits>

uint32_t CSZBuf::Base64Encode(int lineBreaks)
{
    // Base64 writes 4 characters for every 3 bytes, plus optional line breaks, and the encoder
    // counts in signed 32 bits. Stopping at 536870911 bytes keeps the result within that range.
    if (length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) / 4)
        return length;
    char* encoded = nullptr;
    int32_t n = ::Base64Encode(data, static_cast<int32_t>(length), &encoded, lineBreaks);
    if (!encoded)
        return length;  // out of memory: the text stays
    Adopt(encoded, static_cast<uint32_t>(n), static_cast<uint32_t>(n));
    return length;
}

uint32_t CSZBuf::Base64Decode()
{
    if (!data)
        return 0;
    char* decoded = nullptr;
    int32_t n = ::Base64Decode(data, &decoded);
    // Null means failure only when there was text to decode. An empty text that decodes to null
    // goes on to Adopt.
    if (!decoded && data[0])
        return length;  // out of memory: the text stays
    Adopt(decoded, static_cast<uint32_t>(n), static_cast<uint32_t>(n));
    return length;
}

uint32_t CSZBuf::URLEncode()
{
    // An escaped byte grows to three characters, as a blank becomes %20, so a third of the signed
    // range is the longest text accepted.
    if (length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) / 3)
        return length;
    char* encoded = ::URLEncode(static_cast<int32_t>(length), data);
    if (encoded)
        AdoptSz(encoded);
    return length;
}

CSZBuf::CSZBuf(CWideStr& wide)
{
    SetSz(wide.GetAnsi());
}
