#include "smtp/spf_result.h"

const char* SPFResultName(int result)
{
    static const char* const names[] = {"Pass", "Fail", "SoftFail", "Neutral", "None"};
    return result >= kSPFPass && result <= kSPFNone ? names[result] : "Unknown";
}
