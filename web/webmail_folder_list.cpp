// The webmail folder list.
#include "web/webmail_folder_list.h"

#include "core/service/template.h"
#include "foundation/codecs/latin_entities.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/markup_escape.h"
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/user_record.h"
#include "web/web_result.h"
#include "web/webmail_page.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <strings.h>
#include <utility>

namespace {

// Shows a user's mail folders as a tree on the webmail page and carries out the clicks that open,
// close or pick a folder. HandleRequest and Render both begin with ListFolders, whose order gives
// a folder its index, so an index sent back by the browser fits only while the list is unchanged.
// Render wraps the listing in a FolderTree, which works out parents and branches before the
// template's tokens are filled from it. The set of open paths stays in the component between
// calls: HandleRequest changes it, Render reads it.
constexpr const char* kSizePrefix = "TWK_COMP_SIZE_";
// Indentation per path level of a tree entry.
constexpr const char* kIndent = "&nbsp;&nbsp;&nbsp;";

// text inside a quoted string of a script element: quotes, backslashes,
// control characters and the characters that could end the element or
// start markup as "\xHH".
void AppendScriptElementString(CStr& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative: it would pass for a control
        // character and give a negative index into kHex. As unsigned it goes out unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&') {
            // '<' is 0x3C, so the digits are kHex[3] and kHex[12], giving \x3C. The array has no
            // terminating zero, hence the explicit length of 4.
            const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
            out.AppendRaw(4, escaped);
        } else {
            out.AppendRaw(1, &c);
        }
    }
}

// A folder path as the list's links carry it: URL-decoded a second time,
// named Latin entities decoded.
std::string DecodeFolderPath(std::string_view text)
{
    std::string path = URLDecoded(text, 0);
    // The entities are decoded within the string's own buffer; the returned length then cuts off
    // what is left over at the end.
    path.resize(static_cast<size_t>(DecodeLatinEntities(static_cast<int32_t>(path.size()), path.data(), nullptr)));
    return path;
}

// The token's name: its text up to the options' "[".
std::string_view TokenName(const char* token)
{
    const std::string_view text = token;
    // Without a "[" find gives npos and substr returns the whole token. The view points into the
    // token's text and must not outlive it.
    return text.substr(0, text.find('['));
}

// The index of the nearest listed ancestor of paths[index], or kWebNotFound.
int64_t ParentIndex(const std::vector<std::string>& paths, size_t index)
{
    std::string path = paths[index];
    // Cuts one level at a time, so the nearest ancestor wins: for "a/b/c" with only "a" listed,
    // "a/b" is tried first, then "a". Stopping at slash 0 keeps a leading '/' from producing an
    // empty path.
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/')) {
        path.resize(slash);
        const auto found = std::find(paths.begin(), paths.end(), path);
        if (found != paths.end())
            return found - paths.begin();
    }
    return kWebNotFound;
}

// What one render knows of the folders.
struct FolderTree {
    // A reference, not a copy: the list must outlive the tree and keep its order, since the
    // indexes below refer to it.
    const std::vector<std::string>& paths;
    // By folder index: the nearest listed ancestor, or kWebNotFound for a folder at the top of the
    // tree.
    std::vector<int64_t> parents;
    // By folder index: true when some listed folder has this one as its parent. It decides between
    // an open/close button and a plain folder image.
    std::vector<bool> branches;
    int64_t selected;
    // The default folder's name, which Title replaces by "INBOX".
    std::string defaultName;

    FolderTree(const std::vector<std::string>& list, const std::string& current, std::string inbox)
        : paths(list), parents(list.size()), branches(list.size()), defaultName(std::move(inbox))
    {
        for (size_t i = 0; i < paths.size(); ++i) {
            parents[i] = ParentIndex(paths, i);
            if (parents[i] >= 0)
                branches[static_cast<size_t>(parents[i])] = true;
        }
        const auto found = std::find(paths.begin(), paths.end(), current);
        // An empty current folder counts as no selection, whatever the list holds.
        selected = found == paths.end() || current.empty() ? kWebNotFound : found - paths.begin();
    }

    std::string Title(size_t index) const
    {
        // The whole path is compared, ignoring case, so a folder deeper in the tree whose last
        // part equals the default folder's name keeps its own title.
        if (strcasecmp(paths[index].c_str(), defaultName.c_str()) == 0)
            return "INBOX";
        const size_t slash = paths[index].rfind('/');
        return slash == std::string::npos ? paths[index] : paths[index].substr(slash + 1);
    }
    bool Shared(size_t index) const
    {
        // Matches the heading itself and paths below it. The test for '/' keeps out a folder whose
        // name merely begins with the heading's text.
        const std::string_view heading = CWebMailPage::kSharedHeading;
        return paths[index].compare(0, heading.size(), heading) == 0 &&
               (paths[index].size() == heading.size() || paths[index][heading.size()] == '/');
    }
};

}  // namespace

CWebMailFolderList::CWebMailFolderList(CWebMailPage* owner, std::string templatePath)
    : CMailWebPage(owner, kName, std::move(templatePath))
{
}

CWebMailPage& CWebMailFolderList::MailPage() const
{
    // The cast holds because the constructor accepts nothing but a CWebMailPage as owner.
    return *static_cast<CWebMailPage*>(Owner());
}

CUserMailbox* CWebMailFolderList::UserMailbox(const CUserRecord& user)
{
    return MailPage().HoldMailbox(mailbox, user);
}

CWebMailFolderList::Listing CWebMailFolderList::ListFolders(CUserMailbox& box, const CUserRecord& user)
{
    Listing listing;
    // Standard folders are moved out of this list into the result, so what remains can be sorted
    // without showing them twice.
    std::vector<std::string> rest = box.GetFolderNames();
    for (CMailFolderStore* standard : {box.GetDefaultFolder(), box.GetDraftsFolder(), box.GetSentFolder()}) {
        if (!standard)
            continue;
        const std::string name = standard->GetName();
        // Names are matched without regard to case, but the mailbox's own spelling goes into the
        // listing, since later lookups of paths are exact.
        const auto found = std::find_if(rest.begin(), rest.end(), [&](const std::string& other) {
            return strcasecmp(other.c_str(), name.c_str()) == 0;
        });
        if (found == rest.end())
            continue;
        // Copied before the erase, which invalidates the iterator.
        listing.paths.push_back(*found);
        rest.erase(found);
    }
    // Taken before the other folders are appended: indexes below this count are the standard ones.
    // With default and sent found but no drafts it is 2, for indexes 0 and 1.
    listing.standardCount = listing.paths.size();
    for (std::string& shared : MailPage().ListSharedFolders(&box, user, true))
        rest.push_back(std::move(shared));
    // Byte order, so upper case sorts before lower case and "Work" comes before "Work/2024". The
    // fixed order also lets a "#<n>" from a rendered page find the same folder again.
    std::sort(rest.begin(), rest.end());
    listing.paths.insert(listing.paths.end(), rest.begin(), rest.end());
    return listing;
}

int CWebMailFolderList::HandleRequest(CWebSession* session, CHTTPRequest* request)
{
    if (!request || !IsActive(request))
        return 0;
    const std::string act = CWebMailPage::FormValue(request, "act");
    if (act != "sf" && act != "ef" && act != "cf")
        return 0;
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    CUserMailbox* box = user ? UserMailbox(*user) : nullptr;
    if (!box)
        return 0;
    const Listing listing = ListFolders(*box, *user);
    std::string path = DecodeFolderPath(CWebMailPage::FormValue(request, "prm"));
    // "#2" stands for listing.paths[2]. A lone "#" is too short for this form and is looked up as
    // a path.
    if (path.size() > 1 && path[0] == '#') {
        char* end = nullptr;
        const unsigned long long index = std::strtoull(path.c_str() + 1, &end, 10);
        // Digits must run to the end of the text, so "#3x" is refused. A number too large for the
        // type comes back as its maximum and fails the range test.
        if (*end || index >= listing.paths.size())
            return 0;
        path = listing.paths[index];
    }
    // Exact match, required for all three actions, so the open set takes in only paths that were
    // listed at the time.
    if (std::find(listing.paths.begin(), listing.paths.end(), path) == listing.paths.end())
        return 0;
    // erase returns how many paths it removed; closing a folder that is already closed reports no
    // change.
    if (act == "cf")
        return expanded.erase(path) > 0 ? 1 : 0;
    if (act == "ef")
        return expanded.insert(path).second ? 1 : 0;
    bool shared = false;
    CMailboxLease held;
    // Opening the folder for reading is the access test. On failure the method leaves before
    // touching the current folder or the open set.
    if (!MailPage().OpenFolderByPath(box, path, &held, user->GetName(), 'r', &shared))
        return 0;
    // Done before the return expression, and the insert stands left of the ||, so both changes
    // take place. Picking the current folder again while it is open gives 0.
    const bool changed = CWebMailPage::SetCurrentFolder(session, path);
    return (expanded.insert(path).second || changed) ? 1 : 0;
}

int CWebMailFolderList::Render(CWebSession* session, CHTTPRequest* request, CStr& out)
{
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    CUserMailbox* box = user ? UserMailbox(*user) : nullptr;
    if (!box) {
        // A missing mailbox is a finished rendering with its own text, hence 1; 0 is left for a
        // template that fails to load.
        out.AppendSz(kNoMailbox);
        return 1;
    }
    if (!CMailWebPage::Template().Load())
        return 0;
    CTemplate& page = CMailWebPage::Template().Template();
    SetTemplate(&page);

    const Listing listing = ListFolders(*box, *user);
    // The tree refers to listing.paths, so the listing is kept as a local for the rest of the
    // rendering.
    const FolderTree tree(listing.paths, CWebMailPage::CurrentFolder(session), box->GetDefaultFolderName());

    // Writes one folder by the pattern in the token's options: pieces without the TWK_ prefix are
    // copied as they are, known names are replaced, and unknown ones leave a marker comment in the
    // page.
    auto writeEntry = [&](size_t index, int64_t depth, const CSZList& options, CStr& text) {
        const std::string& path = tree.paths[index];
        // Matters only for a folder with children. A leaf can be in the open set too, since "sf"
        // adds the folder it picks, but still gets the plain image.
        const bool open = expanded.count(path) > 0;
        for (int32_t i = 0; i < options.count; ++i) {
            const std::string_view piece = options.GetItem(i);
            if (!piece.starts_with("TWK_"))
                text.AppendRaw(static_cast<int32_t>(piece.size()), piece.data());
            else if (piece == "TWK_SELECTED")
                text.AppendSz(static_cast<int64_t>(index) == tree.selected ? "select" : "");
            else if (piece == "TWK_SPACING")
                for (int64_t level = 0; level < depth; ++level)
                    text.AppendSz(kIndent);
            else if (piece == "TWK_FOLDERBUTTON" && tree.branches[index])
                WriteActionImage(open ? "img/collapse.gif" : "img/expand.gif", open ? "Close folder" : "Open folder",
                                 open ? "cf" : "ef", path, text, 0);
            else if (piece == "TWK_FOLDERBUTTON")
                WriteActionImage("img/fldr.gif", "Show folder", "sf", path, text, 0);
            else if (piece == "TWK_FOLDERTITLE")
                AppendEscaped(text, tree.Title(index), kEscapeHtmlAttribute);
            else if (piece == "TWK_FOLDERID")
                text.AppendSz(std::to_string(index).c_str());
            else if (piece == "TWK_FOLDERPARENTID")
                text.AppendSz(std::to_string(tree.parents[index]).c_str());
            else if (piece == "TWK_FOLDERNAME") {
                // A buffer of its own, because the link text is passed as a single view; it has to
                // live until WriteActionLink returns.
                CStr title;
                AppendEscaped(title, tree.Title(index), kEscapeHtmlAttribute);
                WriteActionLink(std::string_view(title.data, static_cast<size_t>(title.length)), "sf", path, text,
                                {}, "fldrtext");
            } else
                text.AppendSz("<!-- ? -->");
        }
    };
    // An entry, then its children while it is open.
    auto writeBranch = [&](auto& self, size_t index, int64_t depth, const CSZList& options, CStr& text) -> void {
        writeEntry(index, depth, options, text);
        // Open folders below a closed one stay in the set, so they reappear open once the closed
        // one is opened again.
        if (!expanded.count(tree.paths[index]))
            return;
        // Children come out in listing order. The recursion ends because a parent's path is
        // shorter than its child's.
        for (size_t child = 0; child < tree.paths.size(); ++child)
            if (tree.parents[child] == static_cast<int64_t>(index))
                self(self, child, depth + 1, options, text);
    };
    // The script counterpart of writeEntry, without depth or open state. The same title or path is
    // escaped for the place it lands in: script string, attribute or URL.
    auto writeScriptEntry = [&](size_t index, const CSZList& options, CStr& text) {
        const std::string& path = tree.paths[index];
        for (int32_t i = 0; i < options.count; ++i) {
            const std::string_view piece = options.GetItem(i);
            if (!piece.starts_with("TWK_"))
                text.AppendRaw(static_cast<int32_t>(piece.size()), piece.data());
            else if (piece == "TWK_FOLDERTITLEJS")
                AppendScriptElementString(text, tree.Title(index));
            else if (piece == "TWK_FOLDERTITLE")
                AppendEscaped(text, tree.Title(index), kEscapeHtmlAttribute);
            else if (piece == "TWK_FOLDERID")
                text.AppendSz(std::to_string(index).c_str());
            else if (piece == "TWK_FOLDERSHARED")
                text.AppendSz(tree.Shared(index) ? "true" : "false");
            else if (piece == "TWK_FOLDERPARENTID")
                text.AppendSz(std::to_string(tree.parents[index]).c_str());
            else if (piece == "TWK_FOLDERPATHJS")
                AppendScriptElementString(text, path);
            else if (piece == "TWK_FOLDERPATHESC")
                URLEncode(path, text);
            else if (piece == "TWK_FOLDERPATH")
                AppendEscaped(text, path, kEscapeHtmlAttribute);
            else
                text.AppendSz("<!-- ? -->");
        }
    };

    // The tokens between the start and end of the size shown; the whole
    // template when it has no sections.
    static constexpr SizeSection kStarts[] = {kMinStart, kMedStart, kMaxStart};
    // Must keep the order of kStarts: one index picks both ends of a section.
    static constexpr SizeSection kEnds[] = {kMinEnd, kMedEnd, kMaxEnd};
    // A size outside the range is shown as the nearest valid one, which keeps the array index in
    // bounds.
    const int32_t shown = std::clamp<int32_t>(size, kMinimised, kMaximised);
    int32_t first = 0;
    int32_t last = page.GetLiteralCount() - 1;
    const int32_t start = SizeSectionIndex(kStarts[shown]);
    if (start >= 0 && std::string_view(page.GetToken(start)).starts_with(kSizePrefix)) {
        // Literal i stands before token i. With the start marker at token 4 and the end marker at
        // 9, literals 5 to 9 and tokens 5 to 8 are written, and neither marker.
        first = start + 1;
        last = SizeSectionIndex(kEnds[shown]);
    } else if (std::any_of(std::begin(kStarts), std::end(kStarts), [&](SizeSection section) {
                   // Other sizes have a section but this one has none, so the output stays empty
                   // instead of falling back to the whole template.
                   const int32_t at = SizeSectionIndex(section);
                   return at >= 0 && std::string_view(page.GetToken(at)).starts_with(kSizePrefix);
               })) {
        return 1;  // the template shows nothing at this size
    }
    PageTokenContext context(session, request, user.get());
    page.Init();
    for (int32_t i = first; i <= last && i < page.GetLiteralCount(); ++i) {
        page.AppendPart(i, out);
        // The token after the last literal is the section's end marker, or does not exist when the
        // whole template is shown.
        if (i == last || i >= page.GetTokenCount())
            continue;
        const char* token = page.GetToken(i);
        const std::string_view name = TokenName(token);
        std::unique_ptr<CSZList> options(CTemplate::ParseOptions(token));
        if (name == "TWK_SIZING_BAR") {
            WriteSizeBar(out, 7);
        } else if (name == "TWK_FOLDER_DEFAULTLIST" || name == "TWK_FOLDER_LIST") {
            if (!options) {
                page.GetTokenOptions(i, 1, &out);
                continue;
            }
            const bool standard = name == "TWK_FOLDER_DEFAULTLIST";
            // The standard folders with their branches; then the other
            // folders that have no listed parent.
            for (size_t index = 0; index < tree.paths.size(); ++index) {
                const bool isStandard = index < listing.standardCount;
                // Other folders start only at the top, as writeBranch reaches the rest. One below
                // a standard folder, such as "Inbox/Work" under "Inbox", therefore appears in the
                // default list and is not repeated here.
                if (standard ? isStandard : (!isStandard && tree.parents[index] < 0))
                    writeBranch(writeBranch, index, 0, *options, out);
            }
        } else if (name == "TWK_FOLDERSELECTEDID") {
            // With nothing selected the index written is 0, the first folder's.
            out.AppendSz(std::to_string(std::max<int64_t>(tree.selected, 0)).c_str());
        } else if (name == "TWK_FOLDER_JSLIST") {
            if (!options) {
                page.GetTokenOptions(i, 1, &out);
                continue;
            }
            // A flat list of the whole tree, closed branches included; the parent ids carry the
            // structure.
            for (size_t index = 0; index < tree.paths.size(); ++index)
                writeScriptEntry(index, *options, out);
        } else if (!name.starts_with(kSizePrefix) &&
                   !static_cast<CWebPage*>(Owner())->ExpandCommonToken(context, token, &page, i, out)) {
            // Reached when the page's shared tokens do not cover the name. Size markers are
            // excluded by the condition above and write nothing.
            page.ExpandUnknownToken(i, out);
        }
    }
    return 1;
}
