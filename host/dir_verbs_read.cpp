/*
 * Answers the two reading verbs, browse and get, by appending to the reply text. DirBrowse wraps
 * the merged listing in an XML document; DirGet returns a file's bytes unchanged. Neither writes
 * to the folders or the hidden list.
 */
#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "host/admin_reply.h"
#include "host/dir_list_xml.h"
#include "host/dir_verbs.h"
#include "core/service/admin_result.h"
#include "core/service/component.h"
#include "core/xml/xml_writer.h"

#include <memory>

namespace {

// Every attribute, paths as listed, folder and file items, not nested.
constexpr int32_t kBrowseFlags = 0x2FF;

}  // namespace

int32_t DirBrowse(DirVerbCall& call)
{
    CServiceAppComponent& component = call.component;
    CMergedDirListXML lister;
    if (lister.Open(component.GetBrowseFolder(), kBrowseFlags, component.GetFolderMask(), component.GetFileMask(),
                    component.GetThirdMask(), CDirListXML::kDefaultDepth) != 0)
        return kAdminFileNotFound;
    const char* custom = component.GetCustomFolder();
    // Without a custom folder the lister keeps to the standard one. Both this and the disabled
    // list have to be set before GetXML, which does the walk.
    if (custom && *custom)
        lister.SetOverrideFolder(custom);
    if (component.GetHiddenList().count > 0)
        lister.SetDisabledList(&component.GetHiddenList());

    CStr& out = call.reply.text;
    XMLWriteHeader(out, -1, "UTF-8");
    out.AppendSz("<dir>");
    if (lister.GetXML(out, 1) != 0)
        return kAdminFileNotFound;
    out.AppendSz("</dir>\r\n");
    return kAdminSuccess;
}

int32_t DirGet(DirVerbCall& call)
{
    BrowsePath path;
    if (int32_t code = call.LocatePath(path))
        return code;
    FileStat info;
    // Folders and special files such as devices or pipes are refused before any attempt to read
    // them.
    if (GetFileStat(path.canonical.c_str(), &info) != 0 || (info.mode & kFileModeKindMask) != kFileModeRegular)
        return kAdminFileNotFound;
    // The pointer owns the returned buffer, so it is freed on each way out.
    std::unique_ptr<CStr> content(ReadFileData(path.canonical.c_str(), nullptr, nullptr));
    if (!content)
        return kAdminFileNotFound;
    call.reply.text.Append(content->length, content->data);
    return kAdminSuccess;
}
