// The name a stored file is downloaded under.
#include "webbase/download_name.h"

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
