// PROPFIND over the web folders: the responses for a path inside a folder
// (the resource, and with depth its members), or for a path above the
// folders (the path, and with depth the browsable folders below it), with
// all properties or the ones the request names.
#pragma once

#include "web/dav/dav_response.h"

#include <cstdint>
#include <string>
#include <string_view>

class CDavLockTable;
class CWebFolder;
class CWebFolderStore;
class CWebSession;
class CXMLElement;

class CDavPropFind {
public:
    // Reads folders of store and locks of locks; both outlive this object.
    // hrefBase is the scheme and host hrefs begin with ("" for bare paths).
    CDavPropFind(CWebFolderStore& store, CDavLockTable& locks, std::string hrefBase, int64_t now);

    // A path above the folders lists the folders below it.
    bool listRoot = true;

    // The answer prefix of a request body's root (null without a body): the
    // prefix it binds to "DAV:", else its own name's prefix, else "a:".
    static std::string AnswerPrefix(CXMLElement* root);

    // Adds the responses for path (as received, percent-encoded) at depth
    // (0 or more) as the session sees it. root is the request body's root
    // element, or null for all properties. 200; 400 when root is no
    // propfind element; 404 when path names nothing in its folder; 403 for
    // a path outside every folder without listRoot, or one that leaves its
    // folder.
    int Run(const CWebSession* session, std::string_view path, CXMLElement* root, int depth,
            CDavResponses& responses);

private:
    // The responses of path inside folder.
    int RunInFolder(CWebFolder& folder, std::string_view path, int depth, CDavResponses& responses);
    // The response of one resource at relative (decoded) below folder, and
    // with depth those below it.
    void AddTree(CWebFolder& folder, int rootFd, const std::string& relative, bool collection, int64_t size,
                 int64_t modified, int depth, CDavResponses& responses);
    // The response of the collection at the decoded URL path, named name.
    void AddCollection(std::string_view urlPath, const std::string& name, int64_t modified, CDavResponses& responses);
    // Fills a response's properties from resource, as the request asked.
    void AddResponse(const class CDavResource& resource, CDavResponses& responses);

    CWebFolderStore& store;
    CDavLockTable& locks;
    std::string hrefBase;
    int64_t now;
    CXMLElement* wanted = nullptr;  // the first requested property; null for all
};
