// Checks a unit file with systemd's own reader (systemd-analyze verify) and
// rates its sandbox (systemd-analyze security).
#pragma once

#include "tests/support/temp_folder.h"
#include "platform/spawn.h"

#include <cstdlib>
#include <string>
#include <string_view>

enum class UnitVerdict { Accepted, Refused, ToolMissing };

namespace unit_verify_detail {

class CCollect : public CChildOutputSink {
public:
    std::string text;
    void Output(int, const char* bytes, size_t length) override { text.append(bytes, length); }
};

// Runs systemd-analyze with argv (nullptr-ended), its output in report:
// its exit code, or -1 when it cannot be run or does not end.
inline int RunAnalyze(const char* const* argv, std::string& report)
{
    SpawnOptions options;
    options.output = ChildStream::Pipe;
    options.error = ChildStream::Pipe;
    CChildProcess child;
    if (child.Start(argv[0], argv, options) != 0)
        return -1;
    CCollect collect;
    if (child.Wait(20000, &collect) != CChildProcess::kEnded)
        return -1;
    report = collect.text;
    return child.ExitCode();
}

inline UnitVerdict Run(const std::string& unitPath, std::string& report)
{
    const char* argv[] = {"systemd-analyze", "verify", "--man=no", unitPath.c_str(), nullptr};
    const int exitCode = RunAnalyze(argv, report);
    if (exitCode < 0)
        return UnitVerdict::ToolMissing;
    return exitCode == 0 && report.find("rror") == std::string::npos ? UnitVerdict::Accepted : UnitVerdict::Refused;
}

}  // namespace unit_verify_detail

// Accepted when systemd reads the unit without complaint. ToolMissing when
// systemd-analyze is not installed or cannot check even a plain unit here.
inline UnitVerdict VerifyUnitFile(const std::string& unitPath, std::string& report)
{
    static const bool usable = [] {
        TempFolder folder;
        std::string plain = folder.Write("quarn-plain.service",
                                         "[Service]\nType=oneshot\nExecStart=/bin/true\n");
        std::string ignored;
        return unit_verify_detail::Run(plain, ignored) == UnitVerdict::Accepted;
    }();
    if (!usable)
        return UnitVerdict::ToolMissing;
    return unit_verify_detail::Run(unitPath, report);
}

// The overall exposure systemd gives the unit's sandbox (0 to 10, lower is
// better; above 5 it calls the unit exposed), read from the unit file alone.
// ToolMissing when systemd-analyze is missing or cannot rate a unit file
// offline; Refused when it cannot rate this one.
inline UnitVerdict UnitExposure(const std::string& unitPath, double& exposure, std::string& report)
{
    const char* argv[] = {"systemd-analyze", "security", "--offline=yes", unitPath.c_str(), nullptr};
    const int exitCode = unit_verify_detail::RunAnalyze(argv, report);
    if (exitCode < 0 || report.find("nrecognized option") != std::string::npos ||
        report.find("nknown option") != std::string::npos)
        return UnitVerdict::ToolMissing;
    const std::string_view heading = "Overall exposure level for ";
    const size_t level = report.find(heading);
    const size_t value = level == std::string::npos ? level : report.find(": ", level + heading.size());
    if (exitCode != 0 || value == std::string::npos)
        return UnitVerdict::Refused;
    exposure = std::strtod(report.c_str() + value + 2, nullptr);
    return UnitVerdict::Accepted;
}
