/*
 * Turns an SPF result into its name through a table in enum order.
 */
#include "smtp/spf_result.h"

const char* SPFResultName(int result)
{
    static const char* const names[] = {"Pass", "Fail", "SoftFail", "Neutral", "None", "PermError", "TempError"};
    return result >= kSPFPass && result <= kSPFTempError ? names[result] : "Unknown";
}
