// GET and HEAD in the web folders: a folder's directory page, or one of its
// files, whole or in byte ranges, each reached beneath the folder's
// directory without following a link and opened read-only.
#pragma once

#include <string>
#include <string_view>

class CHTTPRequest;
class CSendBuffer;
class CTemplate;
class CWebFolderStore;
class CWebSession;

class CWebFolderGet {
public:
    // Reads folders of store, which must outlive this object.
    explicit CWebFolderGet(CWebFolderStore& store);

    // The directory page's template (not owned); null: directories answer 404.
    CTemplate* dirTemplate = nullptr;
    // The configured public URL of the web interface, which the page's host
    // and links are made from; empty: links are bare paths.
    std::string webURL;

    // Answers a GET (or with isHead a HEAD) of path. 501 (nothing written)
    // when no enabled folder holds path, so that the request goes on to the
    // page tree; 401 (nothing written) when the session may not use the
    // folder; else it writes the answer and returns its status: 200 with
    // the page or the file, 206 with the asked ranges of the file (several
    // as a multipart/byteranges body), 416 when none of them lies in the
    // file, 404 when the path names nothing there (or leaves the folder).
    int Get(CWebSession* session, std::string_view path, CHTTPRequest& request, bool isHead, CSendBuffer& out);

private:
    CWebFolderStore& store;
};
