// Membership test for the bytes of a zero-terminated set, built once and
// asked per byte. NUL is never a member, so a NUL inside counted data does not
// match the set's terminator the way strchr would.
#pragma once

#include <bitset>

class ByteSet {
public:
    explicit ByteSet(const char* set)
    {
        if (set) {
            for (; *set; set++)
                bits_.set(static_cast<unsigned char>(*set));
        }
    }
    bool Has(char c) const { return bits_.test(static_cast<unsigned char>(c)); }
    bool Empty() const { return bits_.none(); }

private:
    std::bitset<256> bits_;
};
