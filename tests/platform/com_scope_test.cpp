#include "platform/com_scope.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The mode is chosen once per process, so each case runs in a fresh child.
// Returns the child's exit code: 0 when every check held.
template <typename Check>
int InChild(Check check)
{
    pid_t child = fork();
    if (child == 0)
        _exit(check() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool FirstScopeChoosesForAll(int firstFlag, ComMode expected)
{
    if (CComScope::ProcessMode() != kComModeNone)
        return false;
    bool ok = true;
    {
        CComScope first(firstFlag);
        CComScope second(!firstFlag);
        ok = first.Mode() == expected && second.Mode() == expected && CComScope::ThreadDepth() == 2;
        CThread other("Other");
        other.StartBody([&](std::stop_token) {
            // The thread's own scope, which CThread enters, and this one.
            CComScope onOther(!firstFlag);
            ok = ok && onOther.Mode() == expected && CComScope::ThreadDepth() == 2;
        });
        other.Join();
    }
    return ok && CComScope::ThreadDepth() == 0 && CComScope::ProcessMode() == expected;
}

TEST(ComScope, FirstScopeChoosesTheProcessMode)
{
    EXPECT_EQ(InChild([] { return FirstScopeChoosesForAll(0, kComModeMultithreaded); }), 0);
    EXPECT_EQ(InChild([] { return FirstScopeChoosesForAll(1, kComModeOle); }), 0);
}

}  // namespace
