// The extension table and the media type tests.
#include "message/media_types.h"

#include "foundation/text/ascii_case.h"
#include "foundation/containers/hash_table.h"
#include "foundation/text/search.h"

#include <cstring>

namespace {

// Maps file extensions to media types and back through one hash table, and tests media type texts
// against fixed lists of prefixes. The table is built from kExtensions on the first lookup in
// either direction; one direction is a keyed lookup, the other a walk over all items that compares
// their values. The two type tests work on the text alone and never touch the table. Returned
// pointers belong to the table or to string constants, so a caller must not free them.
struct ExtensionEntry {
    const char* extension;
    const char* mediaType;
};

// In filling order: for an extension listed more than once the last entry
// answers FindMimeTypeForExtension, and the bucket order decides which
// extension a media type gives back.
constexpr ExtensionEntry kExtensions[] = {
    {"bin", "application/octet-stream"},
    {"oda", "application/oda"},
    {"pdf", "application/pdf"},
    {"eps", "application/postscript"},
    {"ps", "application/postscript"},
    {"htc", "text/x-component"},
    {"rtf", "application/rtf"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"mif", "application/x-mif"},
    {"gtar", "application/x-gtar"},
    {"shar", "application/x-shar"},
    {"tar", "application/x-tar"},
    {"rar", "application/x-tar"},
    {"hqx", "application/mac-binhex40"},
    {"arc", "application/mac-binhex40"},
    {"au", "audio/basic"},
    {"snd", "audio/basic"},
    {"aif", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"ief", "image/ief"},
    {"rgb", "image/x-rgb"},
    {"xbm", "image/x-xbitmap"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"rtx", "text/richtext"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {"potx", "application/vnd.openxmlformats-officedocument.presentationml.template"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template"},
    {"csv", "text/csv"},
    {"tsv", "text/tab-separated-values"},
    {"etx", "text/x-set"},
    {"js", "text/javascript"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"m1v", "video/mpeg"},
    {"mp2", "video/mpeg"},
    {"mpa", "video/mpeg"},
    {"qt", "video/quicktime"},
    {"mov", "video/quicktime"},
    {"avi", "video/x-msvideo"},
    {"mid", "audio/mid"},
    {"pic", "image/pict"},
    {"pct", "image/pict"},
    {"pict", "image/pict"},
    {"qtl", "application/x-quicktimeplayer"},
    {"wav", "audio/wav"},
    {"xsl", "text/xml"},
    {"xml", "text/xml"},
    {"zip", "application/x-zip-compressed"},
    {"mp3", "audio/mpeg"},
    {"m3u", "audio/mpegurl"},
    {"wma", "audio/x-ms-wma"},
    {"wax", "audio/x-ms-wax"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"txt", "text/plain"},
    {"gif", "image/gif"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"cab", "application/x-oleobject"},
    {"css", "text/css"},
    {"lnk", "application/x-ms-shortcut"},
    {"url", "text/x-url"},
    {"eml", "message/rfc822"},
    {"eml", "text/x-mail"},
    {"ics", "text/calendar"},
    {"ics", "text/x-vcalendar"},
    {"vcf", "text/vcard"},
    {"vcf", "application/vcard"},
    {"vcf", "text/x-vcard"},
    {"vcf", "text/x-versit"},
};

// Changing this count can change what GetExtensionForMimeType returns, because the bucket order
// picks among several extensions of one type: "image/jpeg" has jpe, jpeg and jpg to choose from.
constexpr unsigned kExtensionBuckets = 64;

// The table, filled on first use and read-only afterwards; the values are
// the media type texts above, never freed.
const CHashTable& ExtensionTable()
{
    // The initialiser of a local static runs once, even when several threads arrive together;
    // later calls only read the finished pointer.
    static const CHashTable* const table = [] {
        static CHashTable filled(kExtensionBuckets);
        // The cast only fits the table's non-const value type. The values are string literals, so
        // nothing may write through them.
        for (const ExtensionEntry& entry : kExtensions)
            filled.AddPair(entry.extension, const_cast<char*>(entry.mediaType));
        return &filled;
    }();
    return *table;
}

}  // namespace

const char* FindMimeTypeForExtension(const char* extension)
{
    // There is no null test or case folding here; what the header promises for those rests on the
    // table's Find.
    const CNamedItem* item = ExtensionTable().Find(extension);
    return item ? static_cast<const char*>(item->GetData()) : nullptr;
}

const char* GetExtensionForMimeType(const char* mediaType)
{
    if (!mediaType || !*mediaType)
        return nullptr;
    const char* found = nullptr;
    // The lambda cannot stop the walk, so the test of found is what keeps the first match; without
    // it the last match in bucket order would win.
    ExtensionTable().ForEach([&](const CNamedItem* item) {
        if (!found && std::strcmp(static_cast<const char*>(item->GetData()), mediaType) == 0)
            found = item->name;
    });
    return found;
}

bool IsImageType(const char* contentType)
{
    if (!contentType)
        return false;
    static constexpr const char* kImageTypes[] = {"image/jpeg", "image/pjpeg", "image/x-png", "image/bmp",
                                                  "image/gif",  "image/png",   "image/jpg"};
    // A prefix is enough, so parameters after the type do not matter: "image/png; name=a.png"
    // matches "image/png".
    for (const char* type : kImageTypes)
        if (AsciiStartsWithNoCase(contentType, type))
            return true;
    // The search for a picture name is kept to octet-stream; "text/plain; name=a.jpg" is no image.
    if (!AsciiStartsWithNoCase(contentType, "application/octet-stream"))
        return false;
    static constexpr const char* kPictureNames[] = {".jpg", ".gif", ".bmp", ".jpe", ".png"};
    // The whole text is searched, so "application/octet-stream; name=Photo.JPG" counts as an
    // image. ".jpe" also finds names ending in ".jpeg".
    for (const char* name : kPictureNames)
        if (StrFindNoCaseSz(contentType, name))
            return true;
    return false;
}

bool IsBinaryMediaType(const char* mediaType)
{
    if (!mediaType)
        return false;
    static constexpr const char* kCompressedTypes[] = {
        "video/mpeg", "application/x-zip-compressed", "audio/mpeg", "audio/mpegurl",
        "audio/x-ms-wma", "image/jpeg", "image/pjpeg", "image/gif", "image/png",
        "application/x-oleobject", "application/mac-binhex40"};
    // Comparing over the length of the list entry makes this a prefix test with exact case:
    // "image/gif; name=a" matches, while "Image/GIF" does not, although IsImageType accepts it.
    for (const char* type : kCompressedTypes)
        if (std::strncmp(mediaType, type, std::strlen(type)) == 0)
            return true;
    return false;
}
