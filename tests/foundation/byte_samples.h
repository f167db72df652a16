// Byte strings the encoding tests feed to both sides of a comparison.
#pragma once

#include <cstddef>
#include <random>
#include <string>

// n bytes of a fixed pseudo-random sequence for seed.
inline std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng() & 0xFF);
    return out;
}

// Every byte value once, 0 to 255 in order.
inline std::string AllBytes()
{
    std::string all;
    for (int i = 0; i < 256; i++)
        all += static_cast<char>(i);
    return all;
}
