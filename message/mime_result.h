// Result codes of the MIME entity's header parsing. Field getters never fail
// loudly (a missing field is null); these codes say why a header block was
// not taken as one.
#pragma once

enum : int {
    kMimeOk = 0,
    // No header end within the first kMaxHeaderBlockBytes bytes: the part is
    // read as all body, so nothing of it is lost.
    kMimeHeaderTooLarge = -1,
    // More than kMaxHeaderFields fields: the part is read as all body.
    kMimeTooManyFields = -2,
};

// The limits of one header block against hostile input.
inline constexpr int kMaxHeaderBlockBytes = 4 * 1024 * 1024;
inline constexpr int kMaxHeaderFields = 5000;
