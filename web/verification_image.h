// The verification image: a short code drawn as a noisy PNG picture, for
// pages that must tell a person (who reads it) from a program.
#pragma once

#include <cstdint>
#include <string_view>

class CBinStr;

// Draws codes into pictures; holds no state, so one serves a whole server.
// The noise, greys and positions come from the run-time's rand() (seeded
// at start-up): they are decoration. The code, the secret, is made and kept
// by its caller.
class CVerificationImage {
public:
    static constexpr int kDrawn = 0;
    static constexpr int kNotEncoded = -1;

    // Draws code on a white width x height picture: a light grey border,
    // 20 to 29 vertical and 5 or 6 horizontal light grey noise lines, then
    // each character in a random darker grey in gd's small font, spread
    // over the width with a random offset, and appends the PNG to output.
    // kDrawn, or kNotEncoded when no picture could be made or encoded
    // (output is then unchanged).
    int Draw(std::string_view code, int32_t width, int32_t height, CBinStr& output) const;
};
