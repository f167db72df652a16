// A cipher's malloc'd output buffer, freed with the test's scope.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

struct CipherOutput {
    char* data = nullptr;
    int32_t length = -1;
    int32_t capacity = -1;
    ~CipherOutput() { std::free(data); }
    std::string Text() const { return data ? std::string(data, length) : std::string(); }
};
