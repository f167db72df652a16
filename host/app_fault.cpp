// The process's fault handler. It runs inside a signal handler on the
// faulting thread, once: it closes the administration server's listening
// sockets, writes the crash report and, when a mailbox folder was being
// accessed, a stack-trace file naming it, then lets the e-mail header
// database go. The process then dies of the fault (a non-zero end), and
// systemd starts it again; the run-status file it leaves makes that start
// run the crash-recovery hooks.
#include "foundation/system/crash_report.h"
#include "platform/crash_handler.h"
#include "host/admin_server.h"
#include "host/service_app.h"
#include "core/service/fault_hooks.h"
#include "core/logs/log.h"

#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Seconds the header database may take to let go before the process is
// ended regardless, so a release that hangs cannot keep it from restarting.
constexpr unsigned kReleaseSeconds = 5;

// Process-wide: counts faults across threads inside the fault handler.
std::atomic<int> faultCount{0};

// Appends the decimal digits of value at out; returns the end.
char* AppendNumber(char* out, long long value)
{
    char digits[24];
    int count = 0;
    if (value < 0)
        value = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

char* AppendText(char* out, const char* end, const char* text)
{
    while (*text && out < end)
        *out++ = *text++;
    return out;
}

void WriteMailboxTrace(int count)
{
    char folder[1024];
    int length = GetAccessedMailboxFolder(folder, sizeof folder);
    if (length == 0)
        return;
    char path[96];
    char* end = AppendText(path, path + 40, "logs/stacktrace");
    end = AppendNumber(end, static_cast<long long>(time(nullptr)));
    *end++ = '_';
    end = AppendNumber(end, count);
    end = AppendText(end, path + sizeof path - 1, ".log");
    *end = 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    static const char kHead[] = "Mailbox folder accessed:";
    ssize_t ignored = write(fd, kHead, sizeof kHead - 1);
    ignored = write(fd, folder, length);
    ignored = write(fd, "\n\n", 2);
    (void)ignored;
    close(fd);
}

void OnFault(const CrashInfo& crash)
{
    int count = ++faultCount;
    CServiceApp* app = GetServiceApp();
    if (app && count == 1) {
        if (app->GetAdminServer())
            app->GetAdminServer()->StopListeningAtFault();
        WriteMiniDump(app->GetServiceName(), app->GetTexts().GetVersion(), app->GetTexts().GetBuild(), &crash);
        WriteCrashReport(&crash, app->GetServiceName(), app->GetTexts().GetVersion(), app->GetTexts().GetBuild());
        WriteMailboxTrace(count);
    }
    CFaultRelease* store = GetFaultHeaderStore();
    if (store) {
        alarm(kReleaseSeconds);
        store->Release(0);
    }
}

}  // namespace

void CServiceApp::SetUpHandlers()
{
    if (GetLog())
        GetLog()->Write(kLogService, kLogFull, "Setting up handlers");
    InstallCrashHandler(OnFault);
}
