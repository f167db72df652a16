/*
 * Restores standard files and switches files between hidden and shown. Deleting a custom file goes
 * together with a change to the standard path's entry in the hidden list, which is then saved.
 */
#include "foundation/text/binstr.h"
#include "foundation/files/file_ops.h"
#include "host/dir_verbs.h"
#include "host/hidden_list.h"
#include "core/service/admin_result.h"
#include "core/service/component.h"

bool DeleteCustomFile(const BrowsePath& path)
{
    // The empty relative path is refused, so the custom folder itself is never removed.
    return path.root == BrowseRoot::Custom && !path.relative.empty() && RemoveFileIfExists(path.canonical.c_str());
}

int32_t DirRestore(DirVerbCall& call)
{
    BrowsePath path;
    if (int32_t code = call.LocatePath(path))
        return code;
    if (path.root == BrowseRoot::Custom) {
        DeleteCustomFile(path);
        // A rename or a hide may have listed the standard path; taking it out lets the standard
        // file show again.
        Unhide(call.component, call.folders.StandardForm(path));
        SaveHiddenList(call.component);
    }
    return kAdminSuccess;
}

int32_t DirEnable(DirVerbCall& call)
{
    BrowsePath path;
    if (int32_t code = call.LocatePath(path))
        return code;
    const char* enableText = call.Param("enable");
    // Without the parameter the file is shown.
    int enable = enableText ? ParseBool(enableText) : 1;
    bool hidden = IsHidden(call.component, path.canonical);
    if (!hidden && !enable) {
        Hide(call.component, path.canonical);
        // With the custom file gone, the path would lead to the standard file, so that is hidden
        // too.
        if (path.root == BrowseRoot::Custom) {
            DeleteCustomFile(path);
            Hide(call.component, call.folders.StandardForm(path));
        }
        SaveHiddenList(call.component);
    } else if (hidden && enable) {
        Unhide(call.component, path.canonical);
        SaveHiddenList(call.component);
    }
    return kAdminSuccess;
}
