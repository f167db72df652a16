// Quoted-printable: the in-place decoder of headers and bodies, and the codec
// object that encodes bodies and decodes them with a validity report.
#pragma once

#include <cstdint>

class CBinStr;

// Decodes length bytes in place and writes a NUL after the result, so the
// buffer must hold length + 1 bytes. "=XX" becomes a byte (lower-case digits
// only when exactCase is 0), the soft breaks "=" CR LF and "=" LF are
// dropped, any other '=' is dropped and the bytes after it stay. Returns the
// new length.
int32_t QPDecode(int32_t length, char* buffer, int exactCase);

class CQPCodec {
public:
    CQPCodec() = default;
    virtual ~CQPCodec() = default;

    // Appends the encoding to out: every line break becomes CR LF, lines
    // stay within 76 characters by soft breaks "=" CR LF. Returns the length
    // of the last output line.
    int32_t Encode(int32_t length, const char* data, CBinStr& out);

    // Appends the decoding to out; "=" CR LF and "=" LF are soft breaks.
    // Invalid '=' sequences are kept as they are; returns 1 when there were
    // none, else 0.
    int Decode(int32_t length, const char* data, CBinStr& out);

    // The process-wide instance.
    static CQPCodec& Instance();
};

// 2 at CR LF, 1 at a lone CR or LF, else 0.
int LineBreakLength(const char* p);

// 1 when the zero-terminated texts are equal with every CR LF, lone CR and
// LF counting as the same line break.
int EqualIgnoringLineBreaks(const char* a, const char* b);
