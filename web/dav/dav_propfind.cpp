/*
 * Answers a PROPFIND by turning a request path into a list of responses. Run picks the requested
 * properties, then either hands a path inside a folder to RunInFolder or lists the folders below a
 * path that lies above them. RunInFolder maps the path onto the folder's directory and stats it,
 * and AddTree reports that resource and recurses into its members with one depth less per level.
 * Both routes end in AddResponse, which reads wanted, so Run has to set that first.
 */
#include "web/dav/dav_propfind.h"

#include "core/xml/xml_element.h"
#include "foundation/codecs/url_escape.h"
#include "platform/confined_file.h"
#include "platform/confined_folder.h"
#include "platform/confined_listing.h"
#include "web/dav/dav_href.h"
#include "web/dav/dav_lock_table.h"
#include "web/dav/dav_property.h"
#include "web/dav/dav_resource.h"
#include "web/dav/dav_status.h"
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_path.h"
#include "web/dav/web_folder_store.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

CDavPropFind::CDavPropFind(CWebFolderStore& folderStore, CDavLockTable& lockTable, std::string base, int64_t time)
    : store(folderStore), locks(lockTable), hrefBase(std::move(base)), now(time)
{
}

std::string CDavPropFind::AnswerPrefix(CXMLElement* root)
{
    if (!root)
        return "a:";
    if (root->LookupNamespace("DAV:"))
        return std::string(root->prefix.data, static_cast<size_t>(root->prefix.length));
    // The + 1 keeps the colon, so a root called D:propfind gives D: as its prefix.
    if (const char* colon = strchr(root->name, ':'))
        return std::string(root->name, static_cast<size_t>(colon - root->name) + 1);
    return "a:";
}

int CDavPropFind::Run(const CWebSession* session, std::string_view path, CXMLElement* root, int depth,
                      CDavResponses& responses)
{
    // Reset on every call, since wanted points into the element tree of the previous request,
    // which this object does not own.
    wanted = nullptr;
    if (root) {
        if (!strcasestr(root->name, "propfind"))
            return kDavBadRequest;
        CXMLElement* prop = root->FindChild("*:prop", kXMLFirstChild, kXMLSubtree);
        if (prop && prop->child && strcasecmp(DavLocalName(prop->child), "allprop") != 0)
            wanted = prop->child;
    }
    if (CWebFolder* folder = store.FindFolder(path, false, true))
        return RunInFolder(*folder, path, depth, responses);
    if (!listRoot)
        return kDavForbidden;
    std::string decoded = URLDecoded(path, 0);
    // No directory is consulted for this path, so its whole decoded form serves as the name and
    // the current time as modification time.
    AddCollection(decoded, decoded, now, responses);
    if (depth < 1)
        return kDavOK;
    std::string_view above(decoded);
    if (above.size() > 1 && above.back() == '/')
        above.remove_suffix(1);
    for (const auto& folder : store.Folders()) {
        if (!folder->enable || !folder->browse || !store.CheckAccess(folder.get(), session))
            continue;
        std::string_view uri(folder->uri);
        // Requiring uri to be longer than above leaves rest non-empty, which the front() calls
        // below depend on.
        if (!uri.starts_with(above) || uri.size() <= above.size())
            continue;
        std::string_view rest = uri.substr(above.size());
        // The common prefix must end at a path step: above /shared accepts /shared/docs but not
        // /sharedfiles. For / the slash is already part of above, so the test does not apply.
        if (above != "/" && rest.front() != '/')
            continue;
        if (rest.front() == '/')
            rest.remove_prefix(1);
        // Depth 1 takes direct children only: below /, the folder /shared passes, while /team/docs
        // leaves team/docs, which holds a slash and needs depth 2.
        if (depth == 1 && rest.find('/') != std::string_view::npos)
            continue;
        // The result is dropped, so a folder whose directory cannot be opened is left out and the
        // others are still listed.
        RunInFolder(*folder, folder->uri, depth - 1, responses);
    }
    return kDavOK;
}

int CDavPropFind::RunInFolder(CWebFolder& folder, std::string_view path, int depth, CDavResponses& responses)
{
    WebFolderPath mapped;
    if (!MapPath(folder, path, mapped))
        return kDavForbidden;
    CConfinedFolder root;
    if (!root.Open(folder.LocalPath(), false))
        return kDavNotFound;
    struct stat info {};
    if (mapped.relative.empty()) {
        if (fstat(root.Descriptor(), &info) != 0)
            return kDavNotFound;
    } else {
        // O_PATH lets fstat work without read permission on the file, and with O_NOFOLLOW a final
        // symbolic link is opened as itself, which the type test below then turns into 404.
        const int fd = OpenBeneath(root.Descriptor(), mapped.relative, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return kDavNotFound;
        const int got = fstat(fd, &info);
        close(fd);
        if (got != 0)
            return kDavNotFound;
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
        return kDavNotFound;
    AddTree(folder, root.Descriptor(), mapped.relative, S_ISDIR(info.st_mode), info.st_size, info.st_mtime, depth,
            responses);
    return kDavOK;
}

void CDavPropFind::AddTree(CWebFolder& folder, int rootFd, const std::string& relative, bool collection,
                           int64_t size, int64_t modified, int depth, CDavResponses& responses)
{
    const std::string urlPath = JoinDavPath(folder.uri, relative);
    CDavResource resource;
    resource.collection = collection;
    const size_t slash = relative.rfind('/');
    // docs/a.txt gives a.txt, a path without a slash is kept whole, and the empty path of the
    // folder's root takes the folder's name.
    resource.name = relative.empty() ? folder.name : relative.substr(slash == std::string::npos ? 0 : slash + 1);
    AppendDavHref(resource.href, hrefBase, urlPath, collection);
    resource.size = size;
    resource.modified = modified;
    resource.lock = locks.FindByPath(urlPath.c_str(), now);
    resource.now = now;
    AddResponse(resource, responses);
    if (!collection || depth < 1)
        return;
    std::vector<BeneathEntry> entries;
    if (!ListBeneath(rootFd, relative, entries))
        return;
    for (const BeneathEntry& entry : entries) {
        const std::string below = relative.empty() ? entry.name : relative + "/" + entry.name;
        AddTree(folder, rootFd, below, entry.folder, entry.size, entry.modified, depth - 1, responses);
    }
}

void CDavPropFind::AddCollection(std::string_view urlPath, const std::string& name, int64_t modified,
                                 CDavResponses& responses)
{
    CDavResource resource;
    resource.collection = true;
    resource.name = name;
    AppendDavHref(resource.href, hrefBase, urlPath, true);
    resource.modified = modified;
    resource.now = now;
    AddResponse(resource, responses);
}

void CDavPropFind::AddResponse(const CDavResource& resource, CDavResponses& responses)
{
    auto response = std::make_unique<CDavResponse>(resource.href.data);
    CDavPropStat* found = response->PropStat(kDavOK);
    if (!wanted) {
        resource.AddAllProperties(*found);
    } else {
        for (const CXMLElement* property = wanted; property; property = property->next)
            resource.AddProperty(DavLocalName(property), *found);
    }
    responses.push_back(std::move(response));
}
