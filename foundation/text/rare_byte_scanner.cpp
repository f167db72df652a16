// Candidate positions for substring searches, found with memchr.
#include "foundation/text/rare_byte_scanner.h"

#include "foundation/text/ascii_case.h"

#include <array>

namespace {

// Bytes of mail text from the most to the least common; bytes not listed are
// rarer still. Letters and digits come before most punctuation because base64
// bodies, a large share of mail, hold them all evenly but no punctuation
// except '+', '/' and '='.
constexpr char kCommonFirst[] =
    " etaoinsrhldcumpfgywb\r\n.,vkTSACIMEDRNOP0123456789BFHLWGUYx=/+-:\"<>'jKVzqJ;()_@XQZ!?&*%#[]$|{}~^\\`\t";

// Rank of each byte: 0 for the most common, higher for rarer bytes.
constexpr std::array<uint8_t, 256> MakeRanks()
{
    std::array<uint8_t, 256> ranks{};
    for (auto& rank : ranks)
        rank = 255;
    for (size_t i = sizeof kCommonFirst - 1; i-- > 0;)
        ranks[static_cast<unsigned char>(kCommonFirst[i])] = static_cast<uint8_t>(i);
    return ranks;
}

constexpr std::array<uint8_t, 256> kRanks = MakeRanks();

uint8_t Rank(char c, bool noCase)
{
    uint8_t rank = kRanks[static_cast<unsigned char>(c)];
    if (noCase) {
        uint8_t lower = kRanks[static_cast<unsigned char>(AsciiToLower(c))];
        uint8_t upper = kRanks[static_cast<unsigned char>(AsciiToUpper(c))];
        rank = lower < upper ? lower : upper;
    }
    return rank;
}

}  // namespace

RareByteScanner::RareByteScanner(const char* data, int32_t length, const char* pattern,
                                 int32_t patternLength, bool noCase, int64_t payingDistance)
    : data_(data), lastStart_(data + (length - patternLength)), payingDistance_(payingDistance)
{
    for (int32_t i = 1; i < patternLength; i++) {
        if (Rank(pattern[i], noCase) > Rank(pattern[offset_], noCase))
            offset_ = i;
    }
    lower_ = upper_ = pattern[offset_];
    if (noCase) {
        lower_ = AsciiToLower(lower_);
        upper_ = AsciiToUpper(upper_);
    }
    if (lower_ != upper_) {
        nextLower_ = Scan(data, lower_);
        nextUpper_ = Scan(data, upper_);
    }
}

const char* RareByteScanner::NextEitherCase(const char* from)
{
    // Each case keeps its next position, so neither is scanned twice.
    const char* at = from + offset_;
    if (nextLower_ && nextLower_ < at)
        nextLower_ = Scan(from, lower_);
    if (nextUpper_ && nextUpper_ < at)
        nextUpper_ = Scan(from, upper_);
    const char* hit = !nextLower_                 ? nextUpper_
                      : !nextUpper_               ? nextLower_
                      : nextLower_ < nextUpper_  ? nextLower_
                                                  : nextUpper_;
    return hit ? hit - offset_ : nullptr;
}
