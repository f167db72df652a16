#include "host/command_front.h"

#include "net/http_request.h"
#include "host/admin_reply.h"
#include "host/dir_verbs.h"
#include "host/hidden_list.h"
#include "core/service/admin_result.h"
#include "core/service/component.h"

#include <cstring>
#include <strings.h>

namespace {

struct DirVerb {
    const char* name;
    int32_t (*run)(DirVerbCall& call);
};

constexpr DirVerb kDirVerbs[] = {
    {"DIRBROWSE", DirBrowse}, {"DIRGET", DirGet},         {"DIRPUT", DirPut},       {"DIRCOPY", DirCopy},
    {"DIRRENAME", DirRename}, {"DIRRESTORE", DirRestore}, {"DIRENABLE", DirEnable},
};

// The directory verbs answer only requests addressed to this component by
// its section name, and only while it has a folder to browse.
bool AddressedToDirectoryVerbs(CServiceAppComponent& component, CHTTPRequest* request)
{
    const char* folder = component.GetBrowseFolder();
    if (!request || !folder || !*folder)
        return false;
    const char* uid = request->GetParam(3, "uid", 1);
    return uid && std::strcmp(uid, component.GetSectionName()) == 0;
}

}  // namespace

DirVerbCall::DirVerbCall(CServiceAppComponent& owner, CHTTPRequest& received, CAdminReply& answer)
    : component(owner), request(received), reply(answer),
      folders(owner.GetBrowseFolder(), owner.GetCustomFolder())
{
}

const char* DirVerbCall::Param(const char* name) const
{
    return request.GetParam(static_cast<int>(std::strlen(name)), name, 1);
}

int32_t DirVerbCall::LocatePath(BrowsePath& path) const
{
    const char* requested = Param("path");
    if (!requested)
        return kAdminBadParameter;
    path = folders.Locate(requested);
    return path.root == BrowseRoot::None ? kAdminNotAuthorized : kAdminSuccess;
}

int32_t RunDirectoryVerb(const char* verb, DirVerbCall& call)
{
    for (const DirVerb& known : kDirVerbs) {
        if (verb && strcasecmp(verb, known.name) == 0)
            return known.run(call);
    }
    return kAdminNotHandled;
}

int32_t CommandFront(CServiceAppComponent& component, const char* verb, int flags, CHTTPRequest* request,
                     CAdminReply* reply)
{
    if (reply && AddressedToDirectoryVerbs(component, request)) {
        LoadHiddenList(component);
        DirVerbCall call(component, *request, *reply);
        int32_t code = RunDirectoryVerb(verb, call);
        if (code != kAdminNotHandled)
            return code;
    }
    return component.Command(verb, flags, request, reply);
}
