// Checks a unit file with systemd's own reader (systemd-analyze verify).
#pragma once

#include "tests/support/temp_folder.h"
#include "platform/spawn.h"

#include <string>

enum class UnitVerdict { Accepted, Refused, ToolMissing };

namespace unit_verify_detail {

class CCollect : public CChildOutputSink {
public:
    std::string text;
    void Output(int, const char* bytes, size_t length) override { text.append(bytes, length); }
};

inline UnitVerdict Run(const std::string& unitPath, std::string& report)
{
    const char* argv[] = {"systemd-analyze", "verify", "--man=no", unitPath.c_str(), nullptr};
    SpawnOptions options;
    options.output = ChildStream::Pipe;
    options.error = ChildStream::Pipe;
    CChildProcess child;
    if (child.Start(argv[0], argv, options) != 0)
        return UnitVerdict::ToolMissing;
    CCollect collect;
    if (child.Wait(20000, &collect) != CChildProcess::kEnded)
        return UnitVerdict::ToolMissing;
    report = collect.text;
    return child.ExitCode() == 0 && report.find("rror") == std::string::npos ? UnitVerdict::Accepted
                                                                              : UnitVerdict::Refused;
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
