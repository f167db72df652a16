// DIRBROWSE of a folder tree of 20,000 files through the administration
// server on loopback (asked by curl with a Basic login), beside find
// -printf writing the same attributes of every entry of the tree (both
// sides start a process per round). Rounds interleaved; the counters are
// files listed per second and quarn's rate over find's. Goal: 0.5.
#include "core/service/component.h"
#include "tests/support/host/loopback_admin_server.h"
#include "tests/support/run_tool.h"

#include "bench_folder.h"
#include "interleaved_rounds.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 200;
constexpr const char kPassword[] = "Br0wse-pw";

// A component that browses the folder "tree".
class CBrowsedTree : public CServiceAppComponent {
public:
    CBrowsedTree() : CServiceAppComponent("Tree", "tree") { SetTextSettings("tree", nullptr, "*", "*", nullptr); }
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    using CServiceAppComponent::GetMemoryUsage;
    int64_t GetMemoryUsage(CStr&) override { return 0; }
};

void BM_DirBrowseVsFind(benchmark::State& state)
{
    BenchFolder folder(std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path());
    if (chdir(folder.path.c_str()) != 0) {
        state.SkipWithError("no working folder");
        return;
    }
    for (int f = 0; f < kFolders; ++f) {
        const std::string sub = "tree/f" + std::to_string(f) + "/";
        std::filesystem::create_directories(sub);
        for (int i = 0; i < kFilesPerFolder; ++i)
            std::ofstream(sub + "page" + std::to_string(i) + ".html") << "file " << i;
    }
    CServiceApp app(0, "Maker", "maker.example", "Quarn", "Tagline", "1.0", "1");
    app.AddComponent(new CBrowsedTree);
    LoopbackAdminServer admin(app, kPassword);
    if (!admin.Listening()) {
        state.SkipWithError("the administration server does not listen");
        return;
    }
    const std::string url = admin.Base() + "?ACTION=DIRBROWSE&uid=tree";
    const std::string login = std::string("Administrator:") + kPassword;

    const char* const failure[2] = {"DIRBROWSE failed", "find failed"};
    const int64_t files = static_cast<int64_t>(kFolders) * kFilesPerFolder;
    InterleaveRounds(state, "find", static_cast<double>(files), failure, [&](int side) {
        return TimedRound([&] {
            if (side == 0) {
                const ToolResult answer = RunTool(
                    {"curl", "-s", "-u", login, "-o", "browse.xml", "-w", "%{http_code}", url}, 120000);
                return answer.output == "200" &&
                       std::filesystem::file_size("browse.xml") > static_cast<uintmax_t>(files) * 100;
            }
            const ToolResult listed = RunTool(
                {"sh", "-c",
                 "find tree -printf '<item type=\"%y\" size=\"%s\" path=\"%p\" part=\"%P\" name=\"%f\" "
                 "mutc=\"%Ts\"/>' > find.xml"},
                120000);
            return listed.exitCode == 0;
        });
    });
    state.counters["files"] = static_cast<double>(files);
}

}  // namespace

BENCHMARK(BM_DirBrowseVsFind)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
