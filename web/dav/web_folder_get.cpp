// GET and HEAD in the web folders.
#include "web/dav/web_folder_get.h"

#include "core/service/template.h"
#include "message/media_types.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/send_buffer.h"
#include "platform/confined_file.h"
#include "platform/confined_folder.h"
#include "platform/confined_listing.h"
#include "web/dav/dav_status.h"
#include "web/dav/http_file_source.h"
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_page.h"
#include "web/dav/web_folder_path.h"
#include "web/dav/web_folder_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Writes header as request's connection asks; the status.
int WriteHead(CHTTPRequest& request, CHTTPResponseHeader& header, CSendBuffer& out)
{
    // The header goes into out.text at once, so status, lengths and extra headers must be complete
    // before this is called. A body is appended or attached afterwards.
    header.minorVersion = request.minorVersion;
    SetResponseConnection(&request, true, header, &out);
    header.Write(out.text);
    return header.status;
}

// Answers 404 with the error page. A HEAD still gets the page's length and type in the header,
// just not the page.
int WriteNotFound(CHTTPRequest& request, bool isHead, CSendBuffer& out)
{
    CStr page;
    CHTTPResponseHeader header;
    header.status = kDavNotFound;
    header.contentLength = HTTPErrorPage(kDavNotFound, page);
    header.contentType.AppendSz("text/html");
    WriteHead(request, header, out);
    if (!isHead)
        out.text.Append(page.length, page.data);
    return kDavNotFound;
}

// A boundary line text that the parts of a multipart body are told apart by.
std::string NewBoundary()
{
    std::random_device random;
    // Six characters of prefix and three times eight hex digits make 30, plus the closing NUL, so
    // 40 bytes are enough.
    char text[40];
    snprintf(text, sizeof text, "quarn-%08x%08x%08x", random(), random(), random());
    return text;
}

}  // namespace

CWebFolderGet::CWebFolderGet(CWebFolderStore& folders) : store(folders) {}

// Finds the folder, checks access, then opens the target once and decides by its type: a directory
// is rendered into memory, a file is attached to out as a source. The access check precedes every
// look at the disk, so a refused session does not learn whether the file exists.
int CWebFolderGet::Get(CWebSession* session, std::string_view path, CHTTPRequest& request, bool isHead,
                       CSendBuffer& out)
{
    CWebFolder* folder = store.FindFolder(path, false, true);
    if (!folder)
        return kDavNotHandled;
    if (!store.CheckAccess(folder, session))
        return kDavUnauthorized;
    WebFolderPath mapped;
    CConfinedFolder root;
    if (!MapPath(*folder, path, mapped) || !root.Open(folder->LocalPath(), false))
        return WriteNotFound(request, isHead, out);
    // Read-only; a pipe or a device never blocks the open.
    const uint64_t flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    // An empty relative means the web folder itself, which is opened as ".".
    const int fd = mapped.relative.empty() ? openat(root.Descriptor(), ".", static_cast<int>(flags) | O_DIRECTORY)
                                           : OpenBeneath(root.Descriptor(), mapped.relative, flags);
    struct stat status {};
    // The type is read from the open descriptor, not from the path, so what is checked is exactly
    // what will be served. Anything but a folder or a regular file is answered like a missing one.
    if (fd < 0 || fstat(fd, &status) != 0 || !(S_ISDIR(status.st_mode) || S_ISREG(status.st_mode))) {
        if (fd >= 0)
            close(fd);
        return WriteNotFound(request, isHead, out);
    }
    CHTTPResponseHeader header;
    header.lastModified = status.st_mtime;
    if (S_ISDIR(status.st_mode)) {
        // The descriptor only served to learn the type; the listing reaches the directory again
        // from root.
        close(fd);
        std::vector<BeneathEntry> entries;
        if (!dirTemplate || !ListBeneath(root.Descriptor(), mapped.relative, entries))
            return WriteNotFound(request, isHead, out);
        dirTemplate->Init();
        CStr page;
        RenderWebFolderPage(*dirTemplate, store, WebFolderPageData{path, webURL, &entries}, page);
        header.contentLength = page.length;
        header.contentType.AppendSz("text/html");
        WriteHead(request, header, out);
        if (!isHead)
            out.text.Append(page.length, page.data);
        return kDavOK;
    }
    // The descriptor is handed to the source here, so no return below closes it.
    auto source = std::make_unique<CHTTPFileSource>(fd, status.st_size);
    // The dot must come after the last '/' to begin an extension: in "v1.2/readme" the dot is at 2
    // and the slash at 4, so no type is looked up and none is sent.
    const size_t dot = mapped.relative.rfind('.');
    const size_t slash = mapped.relative.rfind('/');
    const char* type = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? FindMimeTypeForExtension(mapped.relative.c_str() + dot + 1)
                           : nullptr;
    header.contentLength = status.st_size;
    header.cacheable = 1;
    header.acceptRanges.AppendSz("bytes");
    if (type)
        header.contentType.AppendSz(type);
    std::vector<FileByteRange> ranges;
    // True with no ranges left means that none of the asked ones lies in the file, hence 416. When
    // it returns false, the whole file is sent with the length set above.
    if (CHTTPFileSource::ResolveRanges(request.GetHeader(6, "Range:"), status.st_size, ranges)) {
        const auto total = static_cast<long long>(status.st_size);
        if (ranges.empty()) {
            header.status = kDavRangeNotSatisfiable;
            header.contentLength = 0;
            header.extraHeaders.AppendFormat("Content-Range: bytes */%lld\r\n", total);
            return WriteHead(request, header, out);
        }
        header.status = kDavPartialContent;
        // Both ends are inclusive: first 0 and last 99 of a 1000-byte file read "bytes 0-99/1000"
        // and cover 100 bytes. A single range needs no boundary or part type.
        if (ranges.size() == 1) {
            header.extraHeaders.AppendFormat("Content-Range: bytes %lld-%lld/%lld\r\n",
                                             static_cast<long long>(ranges.front().first),
                                             static_cast<long long>(ranges.front().last), total);
            source->SetRanges(ranges, {}, {});
        } else {
            // The body and the header must use the same boundary. The file's own type goes to the
            // parts, so the header's type is emptied and written anew as multipart.
            const std::string boundary = NewBoundary();
            source->SetRanges(ranges, boundary, type ? type : "");
            header.contentType.length = 0;
            header.contentType.AppendSz("multipart/byteranges; boundary=");
            header.contentType.AppendSz(boundary.c_str());
        }
        // Asked only after SetRanges, because the length depends on the ranges chosen.
        header.contentLength = source->BodyLength();
    }
    WriteHead(request, header, out);
    // out takes over the source. For a HEAD it is destroyed on return, after its length has gone
    // into the header.
    if (!isHead)
        out.SetSource(source.release());
    return header.status;
}
