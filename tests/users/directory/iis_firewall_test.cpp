// What the IIS metabase and firewall set-up answer where neither exists:
// every operation fails with its own code and says why, nothing is claimed
// done, and out values are left empty.
#include "core/service/firewall.h"
#include "foundation/containers/sz_list.h"
#include "users/directory/adsi_result.h"
#include "users/directory/iis_admin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

// Shared by the rows that must explain the failure in words; the others expect an empty message or
// their own text.
constexpr const char* kNotAvailable = "not available on this platform";

// Wraps operations with different parameters in one call shape, so a single loop can check code
// and message. A row whose operation has further out values checks them inside run.
struct Answer {
    const char* operation;
    std::function<int(std::string& message)> run;
    int result;
    const char* message;
};

TEST(IISAndFirewallSetUp, EveryOperationSaysItIsNotAvailable)
{
    CIISAdmin admin;
    // Load succeeds even though the operations below do not, so a caller cannot take a loaded
    // object as proof that IIS is there.
    ASSERT_EQ(admin.Load(), 0);
    CFirewall firewall;
    const Answer answers[] = {
        {"SetVirtualDirectory",
         [&](std::string& message) { return admin.SetVirtualDirectory(1, "web", "/srv/web", message, 13); },
         kADSINotPresent, kNotAvailable},
        {"DeleteVirtualDirectory", [&](std::string& message) { return admin.DeleteVirtualDirectory(1, "web", message); },
         kADSINotPresent, kNotAvailable},
        {"SetSMTPSmartHost",
         [&](std::string& message) {
             // type and message start with stale values, so the row passes only if the call resets
             // both. The lambda returns 99, which no row expects, when type is not 0; the loop
             // checks message.
             long type = 7;
             message = "relay.old";
             const int result = admin.SetSMTPSmartHost(1, "relay.test", type, message);
             return type == 0 ? result : 99;
         },
         kADSINotPresent, ""},
        {"GetSMTPSmartHost",
         [&](std::string& message) {
             // The getter is held to the same rule as the setter: 7 must become 0 and the old
             // relay name must vanish, so nobody mistakes leftovers for a configured relay.
             long type = 7;
             message = "relay.old";
             const int result = admin.GetSMTPSmartHost(1, type, message);
             return type == 0 ? result : 99;
         },
         kADSINotPresent, ""},
        {"AddSMTPLoopbackBinding",
         [&](std::string& message) {
             // The list of previous bindings must stay empty on failure, so a caller has nothing
             // to restore.
             CSZList previous;
             const int result = admin.AddSMTPLoopbackBinding(1, "127.0.0.1:2525", &previous);
             return previous.count == 0 ? result : 99;
         },
         kADSINotPresent, ""},
        {"TestRootAccess", [&](std::string&) { return admin.TestRootAccess(); }, 0, ""},
        {"TestIISVirtualDirectory", [](std::string& message) { return TestIISVirtualDirectory(message); },
         kADSIBindFailed, "Object bind fail"},
        {"CheckIISAvailable",
         [](std::string& message) {
             // This check returns 0 even without IIS, so the emptied version is the sign that none
             // was found. A version left at "6.0" would turn the result into 99.
             std::string version = "6.0";
             message = "stale";
             const int result = CheckIISAvailable(version, message);
             return version.empty() ? result : 99;
         },
         0, ""},
        {"CFirewall::Open", [&](std::string& message) { return firewall.Open(message); }, -1, kNotAvailable},
        {"CFirewall::IsAppEnabled",
         [&](std::string& message) {
             // Starts as true because a false left untouched would look like a correct answer. The
             // call has to clear it and also return -1.
             bool enabled = true;
             const int result = firewall.IsAppEnabled("/usr/sbin/quarn", enabled, message);
             return enabled ? 99 : result;
         },
         -1, kNotAvailable},
        {"CFirewall::IsSelfEnabled",
         [&](std::string& message) {
             // Same starting value as for IsAppEnabled, so the variant without a path is held to
             // clearing it too.
             bool enabled = true;
             const int result = firewall.IsSelfEnabled(enabled, message);
             return enabled ? 99 : result;
         },
         -1, kNotAvailable},
        {"CFirewall::AddApp", [&](std::string& message) { return firewall.AddApp("Quarn", "/usr/sbin/quarn", message); },
         -1, kNotAvailable},
        {"CFirewall::AddSelf", [&](std::string& message) { return firewall.AddSelf(message); }, -1, kNotAvailable},
    };
    for (const Answer& answer : answers) {
        // Each row gets a fresh, empty message, so text from one operation cannot satisfy the
        // next.
        std::string message;
        EXPECT_EQ(answer.run(message), answer.result) << answer.operation;
        EXPECT_EQ(message, answer.message) << answer.operation;
    }
}

// The program listed in the firewall is this process's own file, named as
// the file system names it.
TEST(IISAndFirewallSetUp, SelfPathIsThisProgram)
{
    std::string path;
    CFirewall::GetSelfPath(path);
    // Fatal because a relative path would make the file check below depend on the working
    // directory.
    ASSERT_TRUE(std::filesystem::path(path).is_absolute()) << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    // rfind with position 0 tests for a prefix only, so a test binary name with a suffix after
    // "test_users" passes as well.
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("test_users", 0), 0u) << path;
    EXPECT_EQ(path.find(".exe"), std::string::npos) << path;
}

}  // namespace
