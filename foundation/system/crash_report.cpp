/*
 * Composes a report file name in a fixed buffer, opens that file and hands its descriptor to the
 * platform's report writer. The name is built piece by piece in call order, and a failure to open
 * the file ends the attempt silently.
 */
#include "foundation/system/crash_report.h"

#include "platform/crash_handler.h"

#include <cstddef>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kLogsFolder = "logs";
constexpr int kMaxStackEntries = 20;
constexpr size_t kMaxPath = 1024;

// Builds a file name without the heap: the fault handler may run while the
// heap is broken.
class CNameBuilder {
public:
    void Text(const char* text)
    {
        // A null text adds nothing, and a long name is cut at 1023 characters to leave room for
        // the terminator.
        for (; text && *text && used + 1 < kMaxPath; text++)
            name[used++] = *text;
        name[used] = 0;
    }
    void Decimal(long long value)
    {
        char digits[24];
        int count = 0;
        // Negated as unsigned, because the lowest long long has no positive counterpart.
        unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
        do {
            // Digits come lowest first, so 120 is stored as 0, 2, 1 and written out from the end.
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0)
            Text("-");
        char one[2] = {0, 0};
        while (count > 0) {
            one[0] = digits[--count];
            Text(one);
        }
    }
    const char* Name() const { return name; }

private:
    char name[kMaxPath] = {};
    size_t used = 0;
};

}  // namespace

int WriteMiniDump(const char* name, const char* suffix, const char* extra, const CrashInfo* crash)
{
    return 0;
}

void WriteCrashReport(const CrashInfo* crash, const char* a, const char* b, const char* c)
{
    CNameBuilder file;
    file.Text(kLogsFolder);
    file.Text("/");
    file.Text(a);
    file.Text(b);
    file.Text(".");
    file.Text(c);
    file.Text(".");
    file.Decimal(static_cast<long long>(time(nullptr)));
    file.Text(".dmz");
    // The result is ignored because the folder may already exist; if it is still missing, open
    // fails.
    mkdir(kLogsFolder, 0755);
    int fd = open(file.Name(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    WriteCrashReportText(fd, crash, kMaxStackEntries);
    close(fd);
}
