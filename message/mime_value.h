// The holder of one MIME field value: a view into header line text it does
// not own, or a heap copy of its own (always NUL-terminated).
#pragma once

#include "foundation/text/mime_body.h"

#include <cstdint>
#include <memory>

class CMimeValue : public CMimeBody {
public:
    // Points at text owned elsewhere; length -1 means up to its NUL. An own
    // copy held before is freed.
    void SetView(const char* text, int32_t count);
    // Keeps a heap copy of count bytes (-1: up to the NUL) and frees an own
    // copy held before; text may point into that old copy.
    void SetCopy(const char* text, int32_t count);

    const char* GetData() const { return data; }
    int32_t GetLength() const { return length; }
    // True for a view into text owned elsewhere.
    bool IsView() const { return data && !owned; }
};

// Stores a copy of text (count bytes, -1: up to the NUL) in holder, made
// when null. When holder was a view into a header line, that line is cut
// where the value began, so the line keeps only its name.
void StoreMimeValue(std::unique_ptr<CMimeValue>& holder, const char* text, int32_t count);
