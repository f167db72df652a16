// The directory page of a web folder: the directory-browse template with
// the path, its parent, the host and one row per entry (subfolders before
// files) filled in, every value from a request or a file name escaped.
#pragma once

#include "platform/confined_listing.h"

#include <string>
#include <string_view>
#include <vector>

class CStr;
class CTemplate;
class CWebFolderStore;

// What a directory page shows.
struct WebFolderPageData {
    std::string_view path;    // the request path, as received (percent-encoded)
    std::string_view webURL;  // the configured public URL of the web interface; empty: bare paths
    const std::vector<BeneathEntry>* entries = nullptr;  // the directory's entries
};

// Appends the page: each literal of page, then its token: TWK_HASPARENT
// (what follows up to TWK_HASPARENTEND only when the path cut at its last
// '/' still lies in an enabled folder of store), TWK_HOST (the host of the
// web URL), TWK_FOLDERPARENT (the path cut at its last '/'), TWK_FOLDER (the
// path decoded), TWK_ITEMLIST[options] (one row per entry: each option of
// TWK_DATETIME, TWK_DATE, TWK_TIME, TWK_SIZE, TWK_EXT, TWK_URI, TWK_NAME, or
// any other text copied); tokens are known by their leading characters,
// and any other token goes to the template's own handlers.
void RenderWebFolderPage(CTemplate& page, const CWebFolderStore& store, const WebFolderPageData& data, CStr& out);
