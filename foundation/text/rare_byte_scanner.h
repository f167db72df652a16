// Candidate positions for a substring search: memchr jumps straight to the next
// window in which the pattern's rarest byte (rarest in typical mail text) lines
// up, so most of the text is skipped at memchr speed.
#pragma once

#include <cstdint>
#include <cstring>

class RareByteScanner {
public:
    // patternLength is 1 .. length; noCase matches the chosen byte in either case.
    // Jumping pays while candidates lie on average payingDistance bytes apart or more.
    RareByteScanner(const char* data, int32_t length, const char* pattern, int32_t patternLength,
                    bool noCase, int64_t payingDistance);

    // The first window start at or after from whose rare byte matches, or null.
    // from must not lie beyond the last window start + 1.
    const char* Next(const char* from)
    {
        candidates_++;
        if (lower_ != upper_)
            return NextEitherCase(from);
        const char* hit = Scan(from, lower_);
        return hit ? hit - offset_ : nullptr;
    }

    // False once candidates come so densely that a plain search would be faster.
    bool Paying(const char* from) const
    {
        return candidates_ < kCandidatesBeforeJudging || from - data_ >= payingDistance_ * candidates_;
    }

private:
    static constexpr int32_t kCandidatesBeforeJudging = 32;

    // The first position at or after from + offset holding c, or null.
    const char* Scan(const char* from, char c) const
    {
        if (from > lastStart_)
            return nullptr;
        return static_cast<const char*>(std::memchr(from + offset_, c, lastStart_ - from + 1));
    }
    const char* NextEitherCase(const char* from);

    const char* data_;
    const char* lastStart_;
    int64_t payingDistance_;
    int32_t offset_ = 0;  // of the rare byte within the pattern
    char lower_ = 0;
    char upper_ = 0;
    // For a letter matched in either case: the next position of each case.
    const char* nextLower_ = nullptr;
    const char* nextUpper_ = nullptr;
    int32_t candidates_ = 0;
};
