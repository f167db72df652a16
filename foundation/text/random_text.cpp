// Random texts for generated passwords and codes.
#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/text/byte_set.h"
#include "foundation/text/search.h"
#include "foundation/text/text_shape.h"
#include "foundation/foundation_result.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Texts a generated password or code must not contain, compared ignoring
// case; digits stand in for look-alike letters as people write them.
constexpr const char* kBlocked[] = {
    "fuck",  "fuk",   "phuk",   "shit",  "sh1t",  "cunt",   "kunt",  "cock",
    "dick",  "d1ck",  "piss",   "p1ss",  "twat",  "tw4t",   "wank",  "w4nk",
    "slut",  "5lut",  "whore",  "bitch", "b1tch", "bastard", "arse", "ass",
    "a55",   "tit",   "t1t",    "boob",  "porn",  "penis",  "pen1s", "sex",
    "s3x",   "5ex",   "rape",   "r4pe",  "fag",   "f4g",    "nazi",  "n4zi",
    "hitler", "h1tler", "satan", "s4tan", "osama", "crap",  "damn",  "nig",
};

static_assert(std::size(kBlocked) == 48);

constexpr char kVowels[] = "aeiou";

// Bytes from the kernel's cryptographic generator, fetched in blocks.
class SecureRandom {
public:
    // A value in 0..n-1 without modulo bias; -1 when the generator fails.
    int Below(int n)
    {
        int limit = 256 - 256 % n;
        for (;;) {
            int b = NextByte();
            if (b < 0)
                return kFoundationFailed;
            if (b < limit)
                return b % n;
        }
    }

private:
    int NextByte()
    {
        if (next_ == filled_) {
            ssize_t got;
            do
                got = getrandom(block_, sizeof block_, 0);
            while (got < 0 && errno == EINTR);
            if (got <= 0)
                return kFoundationFailed;
            filled_ = static_cast<size_t>(got);
            next_ = 0;
        }
        return block_[next_++];
    }

    unsigned char block_[256];
    size_t filled_ = 0;
    size_t next_ = 0;
};

// One character of the classes in flags; 0 when the generator fails.
char DrawChar(SecureRandom& random, int flags)
{
    bool letters = flags & 1;
    bool digits = flags & 2;
    int r = letters ? random.Below(100) : 100;
    if (r < 0)
        return 0;
    int pick;
    if (letters && r < (digits ? 20 : 40)) {
        pick = random.Below(5);
        return pick < 0 ? 0 : kVowels[pick];
    }
    if (!letters || r >= 70) {
        if (digits) {
            pick = random.Below(9);
            return pick < 0 ? 0 : static_cast<char>('1' + pick);
        }
    }
    pick = random.Below(26);
    return pick < 0 ? 0 : static_cast<char>('a' + pick);
}

bool HasBlocked(const std::string& text)
{
    for (const char* word : kBlocked) {
        if (StrFindNoCase(text.c_str(), word, static_cast<int32_t>(std::strlen(word))))
            return true;
    }
    return false;
}

// True when some character of the classes in flags is not excluded.
bool AnyAllowed(int flags, const ByteSet& excluded)
{
    for (char c = 'a'; (flags & 1) && c <= 'z'; c++) {
        if (!excluded.Has(c))
            return true;
    }
    for (char c = '1'; (flags & 2) && c <= '9'; c++) {
        if (!excluded.Has(c))
            return true;
    }
    return false;
}

// Redraws of a whole text that hit a blocked word; only a caller that excludes
// nearly every character could get near it.
constexpr int kMaxTextDraws = 10000;

}  // namespace

int32_t SetRandom(CBinStr& target, int32_t count, int flags, const char* excluded)
{
    target.Set(0, nullptr);
    flags &= 3;
    ByteSet excludedSet(excluded);
    if (count <= 0 || flags == 0 || !AnyAllowed(flags, excludedSet))
        return count <= 0 ? 0 : kFoundationFailed;
    SecureRandom random;
    std::string text(count, '\0');
    for (int draw = 0; draw < kMaxTextDraws; draw++) {
        for (char& c : text) {
            do
                c = DrawChar(random, flags);
            while (c && excludedSet.Has(c));
            if (!c)
                return kFoundationFailed;
        }
        if (HasBlocked(text))
            continue;
        if (flags == 3) {
            for (char& c : text) {
                int coin = random.Below(2);
                if (coin < 0)
                    return kFoundationFailed;
                char upper = AsciiToUpper(c);
                if (coin && !excludedSet.Has(upper))
                    c = upper;
            }
        }
        return target.Set(count, text.data()) == count ? count : kFoundationFailed;
    }
    return kFoundationFailed;
}
