// The name a stored file is downloaded under.
#include "webbase/download_name.h"

#include "foundation/codecs/url_escape.h"

std::string AttachDownloadName(const std::string& name, const std::string& contentType)
{
    std::string out;
    bool blank = false;
    for (char c : name) {
        if (c == '"')
            continue;
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
            if (!blank)
                out += ' ';
            blank = true;
            continue;
        }
        blank = false;
        out += c == ':' ? '_' : c;
    }
    if (contentType == "application/x-zip-compressed" &&
        (out.size() < 4 || out.compare(out.size() - 4, 4, ".zip") != 0))
        out += ".zip";
    return out;
}

void AppendContentDisposition(std::string_view name, bool shownInline, CStr& out)
{
    out.AppendSz(shownInline ? "Content-Disposition: inline; filename=\"" : "Content-Disposition: attachment; filename=\"");
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c != '"' && c != '\\' && byte >= 0x20 && byte != 0x7F)
            out.Append(1, &c);
    }
    out.AppendSz("\"; filename*=UTF-8''");
    URLEncode(name, out);
    out.AppendSz("\r\n");
}
