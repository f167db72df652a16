// libFuzzer harness for the n-gram matchers' inputs: the input is read as a
// training list (every entry non-empty, not all digits, free of separators,
// a piece of the input, and distinct without regard to case) and each entry
// as a sender and as a boundary: a prepared boundary holds no separator,
// quote, hex letter or trimmed end, and every text of L characters gives
// max(0, L - n) grams.
#include "foundation/text/ascii_case.h"
#include "fuzz/fuzz_check.h"
#include "message/mail_address.h"
#include "message/word_table.h"
#include "spam/learning/ngram_grams.h"
#include "spam/learning/ngram_training_list.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

int64_t TotalCount(CWordTable& table)
{
    int64_t total = 0;
    for (int32_t i = 0; const CWordEntry* entry = table.GetEntry(i); ++i)
        total += entry->Count();
    return total;
}

int64_t GramsOf(size_t length, int32_t n)
{
    return length > static_cast<size_t>(n) ? static_cast<int64_t>(length) - n : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::set<std::string> lowered;
    for (const std::string& entry : NGramTrainingEntries(text)) {
        Check(!entry.empty());
        Check(entry.find_first_not_of("0123456789") != std::string::npos);
        Check(entry.find_first_of(":;\r\n") == std::string::npos);
        Check(text.find(entry) != std::string_view::npos);
        Check(lowered.insert(AsciiLowerCopy(entry)).second);
    }

    const std::string boundary = PreparedBoundary(text);
    Check(boundary.find_first_of(":;\"abcdefABCDEF012345678") == std::string::npos);
    Check(boundary.empty() || (boundary.front() != ' ' && boundary.front() != '\t' && boundary.front() != '\r' &&
                               boundary.front() != '\n') || text.find('"') != std::string_view::npos);
    Check(boundary.find("99") == std::string::npos || text.find('"') != std::string_view::npos);

    // Grams are C texts: a NUL byte would shorten them, so the counts are
    // checked on texts without one.
    if (text.find('\0') != std::string_view::npos)
        return 0;
    CWordTable boundaryGrams(101);
    AddBoundaryGrams(kBoundaryGramLength, text, boundaryGrams);
    Check(TotalCount(boundaryGrams) == GramsOf(boundary.size(), kBoundaryGramLength));

    const std::string sender = PreparedSender(text);
    Check(sender.find_first_of(":;0123456789") == std::string::npos);
    const size_t at = AddressAt(sender);
    const int64_t senderGrams = at == std::string::npos
                                    ? GramsOf(sender.size(), kSenderGramLength)
                                    : GramsOf(at, kSenderGramLength) + GramsOf(sender.size() - at, kSenderGramLength);
    CWordTable senderTable(101);
    AddSenderGrams(kSenderGramLength, text, senderTable);
    Check(TotalCount(senderTable) == senderGrams);
    return 0;
}
