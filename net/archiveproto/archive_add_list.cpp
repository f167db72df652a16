// Reading and writing the file list of a local add.
#include "net/archiveproto/archive_add_list.h"

#include "foundation/codecs/hex.h"
#include "net/archiveproto/archive_proto.h"

// Turns absolute paths into the body of a local add and back. FormatArchiveAddList encodes path by
// path through EncodeArchivePath; ParseArchiveAddList cuts the body at '&' and passes what follows
// "file=" to DecodeArchivePath. The cut comes before the decoding, so a '&' inside a path survives
// as %26.
ArchiveAddPath DecodeArchivePath(std::string_view value)
{
    ArchiveAddPath item;
    item.path.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '%') {
            // Both digits must lie inside value: a lone "%4" at the end leaves high and low at -1
            // and the item is refused. "%2F" gives 2 * 16 + 15 = 47, a '/'.
            int high = i + 2 < value.size() ? HexDigitValue(value[i + 1]) : -1;
            int low = high >= 0 ? HexDigitValue(value[i + 2]) : -1;
            if (low < 0) {
                item.valid = false;
                return item;
            }
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Tested after decoding, so a raw NUL and "%00" are refused alike.
        if (c == '\0') {
            item.valid = false;
            return item;
        }
        item.path.push_back(c == '\\' ? '/' : c);
    }
    if (item.path.empty() || item.path.size() > static_cast<size_t>(kArchiveMaxPathBytes))
        item.valid = false;
    return item;
}

int ParseArchiveAddList(std::string_view body, std::vector<ArchiveAddPath>& files)
{
    files.clear();
    if (body.size() > static_cast<size_t>(kArchiveMaxAddBody))
        return kArchiveAddListTooLong;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        std::string_view item = body.substr(start, end - start);
        start = end + 1;
        if (item.substr(0, 5) != "file=")
            continue;
        // Invalid items count too. On the 513th the first 512 stay in files, whereas a body that
        // is too long leaves files empty.
        if (files.size() >= static_cast<size_t>(kArchiveMaxAddFiles))
            return kArchiveAddListTooMany;
        files.push_back(DecodeArchivePath(item.substr(5)));
    }
    return kArchiveAddListOk;
}

std::string EncodeArchivePath(std::string_view path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string value;
    value.reserve(path.size());
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127 and can index kHex.
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '.' || c == '_' || c == '-';
        if (plain) {
            value.push_back(static_cast<char>(c));
        } else {
            value.push_back('%');
            value.push_back(kHex[c >> 4]);
            value.push_back(kHex[c & 15]);
        }
    }
    return value;
}

std::string FormatArchiveAddList(const std::vector<std::string>& paths)
{
    std::string body;
    for (const std::string& path : paths)
        body += "file=" + EncodeArchivePath(path) + "&";
    return body;
}
