/*
 * Routes the directory verbs to the component a request names. AddDirectoryVerbs registers one
 * handler per verb, which looks for the addressed component and passes the request to
 * RunComponentDirectoryVerb; that loads the hidden list, builds a DirVerbCall and runs the verb
 * from the table. kAdminNotHandled means the request is not for these verbs.
 */
#include "host/command_front.h"

#include "net/http_request.h"
#include "host/admin_reply.h"
#include "host/admin_verbs.h"
#include "host/app.h"
#include "host/dir_verbs.h"
#include "host/hidden_list.h"
#include "core/service/admin_result.h"
#include "core/service/component.h"
#include "foundation/text/verb_table.h"

#include <cstring>

namespace {

struct DirVerb {
    const char* name;
    int32_t (*run)(DirVerbCall& call);
};

// Serves both registration and dispatch, so one entry here makes a verb known to both.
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
    // The 3 is the length of "uid" and must change with the name.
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

// Tells a missing parameter (bad parameter, path untouched) from a refused one (not authorized,
// path overwritten with root None).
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
    const DirVerb* known = FindVerb(kDirVerbs, verb);
    return known ? known->run(call) : kAdminNotHandled;
}

int32_t RunComponentDirectoryVerb(CServiceAppComponent& component, const char* verb, CHTTPRequest* request,
                                  CAdminReply* reply)
{
    // Checked here too, because a caller may come directly and not through the registered
    // handlers; the references made below need both pointers to be non-null.
    if (!reply || !AddressedToDirectoryVerbs(component, request))
        return kAdminNotHandled;
    LoadHiddenList(component);
    DirVerbCall call(component, *request, *reply);
    return RunDirectoryVerb(verb, call);
}

void AddDirectoryVerbs(CApp& app, CAdminVerbs& verbs)
{
    for (const DirVerb& verb : kDirVerbs) {
        // The handler holds app by reference, so app must outlive verbs. The name is a pointer
        // into the static table and stays valid.
        verbs.Add(verb.name, app, [&app, name = verb.name](CHTTPRequest* request, CAdminReply* reply) -> int32_t {
            for (int32_t i = 0; i < app.GetComponentCount(); ++i) {
                CServiceAppComponent& component = *app.GetComponent(i);
                // The first component whose section name matches gives the final answer; later
                // ones are not asked.
                if (AddressedToDirectoryVerbs(component, request))
                    return RunComponentDirectoryVerb(component, name, request, reply);
            }
            return kAdminNotHandled;
        });
    }
}
