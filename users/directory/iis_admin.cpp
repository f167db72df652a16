// The IIS metabase: not available on this platform.
#include "users/directory/iis_admin.h"

#include "users/directory/adsi_result.h"

namespace {

// Shared by the two virtual directory calls, which take a message. The SMTP calls report through
// their result code alone.
constexpr const char* kNotAvailable = "not available on this platform";

}  // namespace

int CIISAdmin::SetVirtualDirectory(long site, const std::string& name, const std::string& folder,
                                   std::string& message, long accessFlags)
{
    message = kNotAvailable;
    return kADSINotPresent;
}

int CIISAdmin::DeleteVirtualDirectory(long site, const std::string& name, std::string& message)
{
    message = kNotAvailable;
    return kADSINotPresent;
}

int CIISAdmin::SetSMTPSmartHost(long instance, const std::string& smartHost, long& previousType,
                                std::string& previousHost)
{
    // Both outputs are reset, so a caller that saves them for restoring later holds 0 and "" and
    // no stale values.
    previousType = 0;
    previousHost.clear();
    return kADSINotPresent;
}

int CIISAdmin::GetSMTPSmartHost(long instance, long& type, std::string& host)
{
    type = 0;
    host.clear();
    return kADSINotPresent;
}

int CIISAdmin::AddSMTPLoopbackBinding(long instance, const std::string& binding, CSZList* previousBindings)
{
    // previousBindings is left untouched, so it need not be valid here.
    return kADSINotPresent;
}

int CIISAdmin::TestRootAccess()
{
    // With 0 here TestIISVirtualDirectory ends at "Object bind fail" with kADSIBindFailed, before
    // any virtual directory call.
    return 0;
}

int TestIISVirtualDirectory(std::string& message)
{
    CIISAdmin admin;
    admin.Load();
    if (!admin.TestRootAccess()) {
        message = "Object bind fail";
        return kADSIBindFailed;
    }
    // 13 is 1 + 4 + 8: read, script and execute, default document.
    int result = admin.SetVirtualDirectory(1, "test", "c:\\temp", message, 13);
    // Deletes only what was created, so a failed creation keeps its own result and message.
    if (result == 0)
        result = admin.DeleteVirtualDirectory(1, "test", message);
    return result;
}

int CheckIISAvailable(std::string& version, std::string& message)
{
    version.clear();
    message.clear();
    return 0;
}
