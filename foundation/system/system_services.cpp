/*
 * Answers small questions about the environment and the last system error, and allocates zeroed
 * memory.
 */
#include "foundation/system/system_services.h"

#include "foundation/text/sz_buf.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kBaseDirVariable = "TARNWICK_BASE";
constexpr const char* kDefaultBaseDir = "H:\\projects";

}  // namespace

char* GetBaseDir()
{
    const char* value = std::getenv(kBaseDirVariable);
    return strdup(value && *value ? value : kDefaultBaseDir);
}

int IsWow64(int* flag)
{
    if (flag)
        *flag = 0;
    return 0;
}

int GetLastErrorText(CSZBuf* out)
{
    // Copied first, because later calls may overwrite errno.
    const int code = errno;
    if (code == 0)
        return 0;
    if (out) {
        char buffer[256];
        // The returned text is used, not buffer, because this form of strerror_r may return a
        // fixed string and leave buffer unfilled.
        out->SetSz(strerror_r(code, buffer, sizeof buffer));
    }
    return code;
}

void* MallocZero(size_t n)
{
    return n ? std::calloc(1, n) : nullptr;
}

void* CallocZero(size_t count, size_t size)
{
    if (!count || !size || count > SIZE_MAX / size)
        return nullptr;
    return std::calloc(count, size);
}
