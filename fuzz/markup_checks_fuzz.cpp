// libFuzzer harness for the spam blocker's mark-up checks: each scans a
// message text for tags, attributes and comments, and must read nothing
// beyond it (the text is a heap copy of exactly its bytes and a NUL). A
// check that records a hit leaves a reason behind.
#include "spam/checks/markup_checks.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = 0;
    using TextCheck = void (*)(SpamHitRecord&, int32_t, const char*, CSpamContext&);
    static constexpr TextCheck kChecks[] = {CheckActiveX, CheckBadHTML,   CheckMoneyExpression, CheckSuspiciousComment,
                                            CheckImageMaps, CheckPopup, CheckIFrame};
    for (const TextCheck check : kChecks) {
        CSpamContext context;
        SpamHitRecord hit;
        check(hit, kSpamActionBlock, text.get(), context);
        if (context.IsBlocked() && context.GetReason().length == 0)
            std::abort();
    }
    return 0;
}
