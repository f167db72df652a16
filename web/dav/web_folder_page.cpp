// The directory page of a web folder.
#include "web/dav/web_folder_page.h"

#include "core/service/template.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/binstr.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/size_text.h"
#include "foundation/time/date_text.h"
#include "net/web_url.h"
#include "web/dav/web_folder_store.h"

#include <strings.h>

#include <memory>

namespace {

// The tokens of the page, in the order they are tried: a token is the first
// whose name begins it.
enum PageToken : int {
    // The values are indexes into kPageTokens, so both lists must keep the same order. A longer
    // name must stand before one that begins it: with TWK_HASPARENT first, TWK_HASPARENTEND would
    // never be matched. kTokenOther equals the number of names, which is what MatchLeading returns
    // for no match.
    kTokenHasParentEnd,
    kTokenHasParent,
    kTokenHost,
    kTokenFolderParent,
    kTokenFolder,
    kTokenItemList,
    kTokenOther,
};
constexpr const char* kPageTokens[] = {"TWK_HASPARENTEND", "TWK_HASPARENT", "TWK_HOST",
                                       "TWK_FOLDERPARENT", "TWK_FOLDER",    "TWK_ITEMLIST"};

// The options of a row, in the order they are tried.
enum RowOption : int {
    // Indexes into kRowOptions under the same rule: TWK_DATETIME has to be tried before TWK_DATE.
    kOptionDateTime,
    kOptionDate,
    kOptionTime,
    kOptionSize,
    kOptionExt,
    kOptionURI,
    kOptionName,
    kOptionOther,
};
constexpr const char* kRowOptions[] = {"TWK_DATETIME", "TWK_DATE", "TWK_TIME", "TWK_SIZE",
                                       "TWK_EXT",      "TWK_URI",  "TWK_NAME"};

// Returns the index of the first name that text begins with, regardless of case, or N when there
// is none. Text after the name is ignored, so a token with options in brackets still matches.
template <size_t N>
int MatchLeading(const char* text, const char* const (&names)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (strncasecmp(text, names[i], strlen(names[i])) == 0)
            return static_cast<int>(i);
    return static_cast<int>(N);
}

void AppendHtml(CStr& out, std::string_view text)
{
    out.AppendEscaped(static_cast<int32_t>(text.size()), text.data(), kEscapeHtmlAttribute);
}

// The path cut at its last '/' (a final '/' dropped first); the whole path
// when it has none.
std::string_view ParentOf(std::string_view path)
{
    // "/docs/a/" gives "/docs", "/docs" gives an empty text, and "docs" comes back whole. A lone
    // "/" is not shortened first but is still cut to nothing.
    if (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(0, slash);
}

// The link of an entry: the web URL (without its last '/'), then each step
// of the decoded path and the entry's name, percent-encoded, after a '/'.
std::string EntryURI(std::string_view webURL, std::string_view path, const std::string& name)
{
    CStr link;
    link.Append(static_cast<int32_t>(webURL.size()), webURL.data());
    // Every trailing '/' goes, not just one, since each step below brings its own.
    while (link.length > 0 && link.LastChar() == '/')
        --link.length;
    // Decoded first so that the encoding below is not applied twice: a "%20" in the request would
    // otherwise become "%2520". With an empty web URL, path "/docs/My%20Files/" and name "a.txt"
    // the link is "/docs/My%20Files/a.txt".
    const std::string decoded = URLDecoded(path, 0);
    std::string_view steps = decoded;
    while (!steps.empty()) {
        const size_t slash = steps.find('/');
        const std::string_view step = steps.substr(0, slash);
        steps = slash == std::string_view::npos ? std::string_view() : steps.substr(slash + 1);
        // Empty steps come from a leading, doubled or final '/' and would put double slashes into
        // the link.
        if (step.empty())
            continue;
        link.AppendChar('/');
        URLEncode(step, link);
    }
    link.AppendChar('/');
    URLEncode(name, link);
    return std::string(link.View());
}

void AppendRow(const CSZList& options, const BeneathEntry& entry, const WebFolderPageData& data, CStr& out)
{
    for (int32_t i = 0; i < options.count; ++i) {
        const char* option = options.GetItem(i);
        // Anything not starting with TWK_ is the template's own text, such as markup between the
        // values, and is copied unescaped. An unknown TWK_ option adds nothing to the row.
        if (strncasecmp(option, "TWK_", 4) != 0) {
            out.AppendSz(option);
            continue;
        }
        switch (MatchLeading(option, kRowOptions)) {
        case kOptionDateTime:
            AppendDate(out, entry.modified, 1);
            out.AppendChar(' ');
            AppendTime(out, entry.modified, 1);
            break;
        case kOptionDate:
            AppendDate(out, entry.modified, 1);
            break;
        case kOptionTime:
            AppendTime(out, entry.modified, 1);
            break;
        case kOptionSize:
            if (entry.folder)
                out.AppendSz("&nbsp;");
            else
                AppendSizeText(out, static_cast<uint64_t>(entry.size), "KB", 1);
            break;
        case kOptionExt: {
            // The extension starts after the last dot: "a.tar.gz" gives "gz", ".profile" gives
            // "profile", and "README" gives "unknown".
            const size_t dot = entry.name.rfind('.');
            if (entry.folder)
                out.AppendSz("webfolder");
            else if (dot == std::string::npos)
                out.AppendSz("unknown");
            else
                AppendHtml(out, std::string_view(entry.name).substr(dot + 1));
            break;
        }
        case kOptionURI:
            AppendHtml(out, EntryURI(data.webURL, data.path, entry.name));
            break;
        case kOptionName:
            AppendHtml(out, entry.name);
            break;
        default:
            break;
        }
    }
}

// The rows of every entry: subfolders first, then files, each group in
// the listing's order, joined with "\n".
void AppendItemList(const CSZList* options, const WebFolderPageData& data, CStr& out)
{
    // Without options or entries the token adds nothing.
    if (!options || !data.entries)
        return;
    // One pass fills two buffers, which puts subfolders first without sorting. The line break goes
    // before each row but the first of its group, and once more between the groups if both have
    // rows.
    CStr folders;
    CStr files;
    for (const BeneathEntry& entry : *data.entries) {
        CStr& rows = entry.folder ? folders : files;
        if (rows.length > 0)
            rows.AppendChar('\n');
        AppendRow(*options, entry, data, rows);
    }
    out.Append(folders.length, folders.data);
    if (folders.length > 0 && files.length > 0)
        out.AppendChar('\n');
    out.Append(files.length, files.data);
}

}  // namespace

void RenderWebFolderPage(CTemplate& page, const CWebFolderStore& store, const WebFolderPageData& data, CStr& out)
{
    const std::string_view parent = ParentOf(data.path);
    const int32_t tokens = page.GetTokenCount();
    // Literal i is followed by token i. Literals past the last token, such as the closing text of
    // the page, are copied alone.
    for (int32_t i = 0; i < page.GetLiteralCount(); ++i) {
        page.AppendPart(i, out);
        if (i >= tokens)
            continue;
        switch (MatchLeading(page.GetToken(i), kPageTokens)) {
        case kTokenHasParentEnd:
            break;
        case kTokenHasParent:
            // The parent is looked up still percent-encoded, just as it was cut from the request
            // path.
            if (!store.FindFolder(parent, false, true)) {
                // The search starts behind this token. Setting i to the end token makes the loop
                // go on with the literal after it, so everything between is skipped. If there is
                // no end token, i stays and the text is shown.
                int32_t end = i + 1;
                if (page.FindToken(16, "TWK_HASPARENTEND", &end))
                    i = end;
            }
            break;
        case kTokenHost:
            AppendHtml(out, SplitWebURL(data.webURL).hostText);
            break;
        case kTokenFolderParent:
            AppendHtml(out, parent);
            break;
        case kTokenFolder:
            AppendHtml(out, URLDecoded(data.path, 0));
            break;
        case kTokenItemList: {
            // The parsed list is owned here and freed after the rows are written; AppendItemList
            // copes with a null one.
            std::unique_ptr<CSZList> options(CTemplate::ParseOptions(page.GetToken(i)));
            AppendItemList(options.get(), data, out);
            break;
        }
        default:
            page.ExpandUnknownToken(i, out);
            break;
        }
    }
}
