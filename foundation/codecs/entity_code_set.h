// The Unicode values that a numeric character reference may produce when
// single-byte text is converted to UCS-2: Latin Extended-A and a few further
// letters, Greek, punctuation, letter-like and mathematical symbols (298
// values). Other references stay as text.
#pragma once

#include <cstdint>

bool IsEntityCode(uint32_t value);
