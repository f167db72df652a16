// A body text held as a heap copy, as the message model keeps part bodies.
#pragma once

#include <cstdint>

class CMimeBody {
public:
    char* data = nullptr;
    int32_t length = 0;
    bool owned = false;

    CMimeBody() = default;
    CMimeBody(const CMimeBody&) = delete;
    CMimeBody& operator=(const CMimeBody&) = delete;
    ~CMimeBody();

    // Keeps a copy of length bytes, or of a zero-terminated text when length is -1.
    void SetData(const char* text, int32_t length);
};
