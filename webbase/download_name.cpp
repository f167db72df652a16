// The name a stored file is downloaded under.
#include "webbase/download_name.h"

#include "foundation/codecs/url_escape.h"
#include "foundation/text/utf8_sequence.h"

std::string AttachDownloadName(const std::string& name, const std::string& contentType)
{
    std::string out;
    bool blank = false;
    for (char c : name) {
        if (c == '"')
            continue;
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
            // The first blank of a run is written and the flag drops the rest, so "a", blank, TAB,
            // "b" becomes "a b". A removed double quote does not end a run.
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

std::string DownloadNameText(std::string_view name)
{
    std::string text;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    const auto length = static_cast<int32_t>(name.size());
    for (int32_t at = 0; at < length;) {
        uint32_t codePoint = 0;
        // size is how far the loop moves on, also for a byte that is replaced by "_", so it has to
        // be above 0 for the loop to end.
        const int size = ReadUtf8Character(bytes + at, length - at, &codePoint);
        if (codePoint == kNotUtf8)
            text += '_';
        else if (!IsControlCharacter(codePoint))
            text.append(name.substr(static_cast<size_t>(at), static_cast<size_t>(size)));
        at += size;
    }
    return text;
}

void AppendContentDisposition(std::string_view name, bool shownInline, CStr& out)
{
    const std::string text = DownloadNameText(name);
    out.AppendSz(shownInline ? "Content-Disposition: inline; filename=\"" : "Content-Disposition: attachment; filename=\"");
    // Inside the quoted form a double quote would end the name and a backslash would start an
    // escape. Line breaks are gone already, as DownloadNameText leaves out control characters.
    for (char c : text)
        if (c != '"' && c != '\\')
            out.Append(1, &c);
    out.AppendSz("\"; filename*=UTF-8''");
    // The encoded form starts from the same text but keeps quotes and backslashes for URLEncode to
    // deal with.
    URLEncode(text, out);
    out.AppendSz("\r\n");
}
