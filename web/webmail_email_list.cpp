// The webmail message list.
#include "web/webmail_email_list.h"

#include "core/logs/log_to.h"
#include "core/logs/log.h"
#include "core/service/template.h"
#include "foundation/codecs/charset_str.h"
#include "foundation/codecs/encoded_word.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/mem_stream.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/size_text.h"
#include "foundation/time/date_parse.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/mime_message.h"
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/mailfolder/message_cache_entry.h"
#include "users/mailfolder/message_summary.h"
#include "users/user_record.h"
#include "web/imap_search.h"
#include "web/webmail_address_book.h"
#include "web/webmail_email_view.h"
#include "web/webmail_page.h"
#include "web/webmail_user_settings.h"
#include "webbase/component_links.h"
#include "webbase/email_body_html.h"
#include "webbase/shown_date.h"
#include "webbase/form_token.h"
#include "webbase/http_interface.h"
#include "webbase/web_component_list.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <strings.h>
#include <utility>

namespace {

// These are bits of a message's flags, as kStateImages also uses them. A row may have both set,
// and deleted then decides which action WriteRow offers.
constexpr uint8_t kDeletedFlag = 4;
constexpr uint8_t kFlaggedFlag = 32;

// An image of a row's column: its file in img/ (without ".gif") and its
// title, for the bits of a message's facts that choose it.
struct RowImage {
    // An entry matches when all of these bits are set, not just one of them. The 0 of a first
    // entry serves as the fallback.
    int64_t bits;
    const char* file;
    const char* title;
};

// The importance, sensitivity and attachment images by the summary value's
// bits, and the state images by the flags (the first that matches wins);
// the first entry of each is the image of none of them.
constexpr RowImage kImportanceImages[] = {{0, "spcr", ""}, {4, "high", "High"}, {2, "low", "Low"}};
// The order matters: 24 contains both 16 and 8, so it has to be tried first. With "private" in
// front, a confidential message would match on 16 and get the wrong image.
constexpr RowImage kSensitivityImages[] = {
    {0, "spcr", ""}, {24, "confidential", "Company confidential"}, {16, "private", "Private"}, {8, "personal", "Personal"}};
constexpr RowImage kAttachmentImages[] = {{0, "spcr", ""}, {1, "attach", "Attachment"}};
// The order is a ranking: a deleted message shows as deleted even if it was answered, and "Read"
// comes last because it says least.
constexpr RowImage kStateImages[] = {
    {0, "emlunr", "Unread"}, {4, "emldel", "Deleted"},  {2, "emlnew", "New"}, {8, "emlans", "Answered"},
    {128, "emlfwd", "Forwarded"}, {1, "eml", "Read"},
};

// The image of the entry of images whose bits are all in bits, after the
// first; the first when none is.
template <size_t N>
const RowImage& RowImageOf(const RowImage (&images)[N], int64_t bits)
{
    // The search starts at 1, because the first entry's 0 bits would match any value.
    for (size_t i = 1; i < N; ++i)
        if ((bits & images[i].bits) == images[i].bits)
            return images[i];
    return images[0];
}

// The sort columns by their names in "srt" requests, in SortKey order from 1.
constexpr const char* kSortColumns[] = {"from", "date", "subj", "to", "size", "imp", "sens", "flag", "attach"};

// The columns of the headings, in the order their texts come.
constexpr int32_t kHeadingColumns[] = {
    CWebMailEmailList::kSortImportance, CWebMailEmailList::kSortSensitivity, CWebMailEmailList::kSortFlag,
    CWebMailEmailList::kSortFrom,       CWebMailEmailList::kSortAttachment,  CWebMailEmailList::kSortSubject,
    CWebMailEmailList::kSortDate,       CWebMailEmailList::kSortSize,        CWebMailEmailList::kSortTo,
};

// The cells of the built-in row, in order: what each shows, its class, and
// the column its heading sorts (kSortNone: an empty heading).
enum class RowCellContent {
    kCheckBox, kImportance, kSensitivity, kAttachment, kState, kFrom, kReply, kForward, kSubject, kDate, kSize, kTo
};
struct RowCell {
    RowCellContent content;
    const char* cssClass;
    int32_t sortKey;
};
// WriteRow and the headings in Render both walk this table, which keeps each heading above its
// cell, and the row for an empty list takes its column span from the table's size. A new cell
// therefore needs an entry here and a case in WriteRow.
constexpr RowCell kRowCells[] = {
    {RowCellContent::kCheckBox, "elc", CWebMailEmailList::kSortNone},
    {RowCellContent::kImportance, "elp", CWebMailEmailList::kSortImportance},
    {RowCellContent::kSensitivity, "els", CWebMailEmailList::kSortSensitivity},
    {RowCellContent::kAttachment, "ela", CWebMailEmailList::kSortAttachment},
    {RowCellContent::kState, "eli", CWebMailEmailList::kSortFlag},
    {RowCellContent::kFrom, "elf", CWebMailEmailList::kSortFrom},
    {RowCellContent::kReply, "elrpl", CWebMailEmailList::kSortNone},
    {RowCellContent::kForward, "elfwd", CWebMailEmailList::kSortNone},
    {RowCellContent::kSubject, "elsu", CWebMailEmailList::kSortSubject},
    {RowCellContent::kDate, "eld", CWebMailEmailList::kSortDate},
    {RowCellContent::kSize, "elsz", CWebMailEmailList::kSortSize},
    {RowCellContent::kTo, "elt", CWebMailEmailList::kSortTo},
};

// The value of a header field of fields (name with its colon), or null.
const char* HeaderValue(CTextBuffer& fields, std::string_view name)
{
    // The first field with the name wins. The comparison ignores case and covers the length of the
    // name, so the colon in it is needed: "To" alone would also match a field such as "Topic:".
    // The pointer returned leads into the text behind fields and is good only as long as that
    // text.
    for (int32_t i = 0; i < fields.count; ++i) {
        const char* field = fields.items[i];
        if (field && strncasecmp(field, name.data(), name.size()) == 0) {
            field += name.size();
            while (*field == ' ' || *field == '\t')
                ++field;
            return field;
        }
    }
    return nullptr;
}

// A header's text with its encoded words decoded.
std::string DecodedHeader(const char* value)
{
    // A missing field gives an empty string, so ReadRow can pass HeaderValue's result on without a
    // test.
    if (!value)
        return {};
    CBinStr decoded;
    DecodeEncodedWords(value, decoded, nullptr);
    return std::string(decoded.data ? decoded.data : "", static_cast<size_t>(decoded.length));
}

// The display name of an address header's first address, else its address.
std::string AddressName(const char* value)
{
    if (!value || !*value)
        return {};
    // Parsing splits the name from the address: "Ann <ann@host>" gives "Ann", while "ann@host" has
    // no name and gives the address itself.
    CEmailAddress address(value, nullptr);
    if (const char* name = address.GetDisplayName(); name && *name)
        return name;
    const char* plain = address.GetAddress();
    return plain ? plain : "";
}

// The checked rows' ids: the form items "chk<id>" (":" may come as "%3A").
std::vector<std::string> CheckedRows(CHTTPRequest* request)
{
    std::vector<std::string> ids;
    const int count = request->GetFormFieldCount();
    for (int i = 0; i < count; ++i) {
        const std::string_view item = request->GetFormFieldAt(i);
        // The name ends at the first "=" or, without one, at the item's end. "chk12%3A3=on" gives
        // "chk12%3A3", and after the prefix is dropped and the rest decoded the id is "12:3".
        std::string name(item.substr(0, std::min(item.find('='), item.size())));
        // The length test also drops a field called just "chk", which carries no id.
        if (name.size() <= 3 || name.compare(0, 3, "chk") != 0)
            continue;
        ids.push_back(URLDecoded(std::string_view(name).substr(3), 0));
    }
    return ids;
}

// A row id "uid" or "uid:folder": false when it is neither.
bool ParseRowId(const std::string& id, uint32_t* uid, int32_t* folderIndex)
{
    // "42" gives uid 42 in the current folder and "42:3" gives uid 42 in folder 3, while "0", "x"
    // and "42x" are refused. The outputs may already be written when the answer is false, so
    // callers must not use them then.
    char* end = nullptr;
    const unsigned long value = std::strtoul(id.c_str(), &end, 10);
    if (end == id.c_str() || value == 0 || value > UINT32_MAX)
        return false;
    *uid = static_cast<uint32_t>(value);
    *folderIndex = kWebMailCurrentFolder;
    if (*end == ':') {
        const char* start = end + 1;
        // end is used again for the folder number, so the check in the return statement refuses
        // trailing text after either form.
        const long index = std::strtol(start, &end, 10);
        if (end == start || index < kWebMailCurrentFolder || index > INT32_MAX)
            return false;
        *folderIndex = static_cast<int32_t>(index);
    }
    return *end == 0;
}

// The row's value of a sort column, compared as a number.
int64_t NumericSortValue(const CWebMailEmailList::Row& row, int32_t column)
{
    switch (column) {
    case CWebMailEmailList::kSortDate: return row.date;
    case CWebMailEmailList::kSortSize: return row.size;
    // The mask keeps the importance bits, where low is 2 and high is 4, so ascending order is
    // none, low, high.
    case CWebMailEmailList::kSortImportance: return row.value & 6;
    // Sensitivity is 8 for personal, 16 for private and 24 for confidential, so the masked number
    // already rises with the degree.
    case CWebMailEmailList::kSortSensitivity: return row.value & 24;
    case CWebMailEmailList::kSortFlag: return row.flags;
    case CWebMailEmailList::kSortAttachment: return row.value & 1;
    default: return 0;
    }
}

// The subject as sorted: without a leading spam marker.
std::string_view SortSubject(const std::string& subject)
{
    constexpr std::string_view kSpamMarker = "[Potential SPAM]";
    // Only the sort key loses the marker. The row keeps its subject, and the marker is still
    // shown.
    std::string_view text = subject;
    if (text.starts_with(kSpamMarker))
        text.remove_prefix(kSpamMarker.size());
    return text;
}

// Whether a comes before b in column's ascending order.
bool SortsBefore(const CWebMailEmailList::Row& a, const CWebMailEmailList::Row& b, int32_t column)
{
    auto text = [](std::string_view x, std::string_view y) {
        // The views need not end in a zero, so the comparison stops at the shorter length. Case is
        // ignored and on a tie the shorter text comes first: "ann" before "Anna". Equal texts
        // answer false, which the sort requires of its comparison.
        const int compared = strncasecmp(x.data(), y.data(), std::min(x.size(), y.size()));
        return compared != 0 ? compared < 0 : x.size() < y.size();
    };
    switch (column) {
    case CWebMailEmailList::kSortFrom: return text(a.from, b.from);
    case CWebMailEmailList::kSortTo: return text(a.to, b.to);
    case CWebMailEmailList::kSortSubject: return text(SortSubject(a.subject), SortSubject(b.subject));
    default: return NumericSortValue(a, column) < NumericSortValue(b, column);
    }
}

// The subject as a row writes it: tabs and line breaks as blanks, blanks as
// "&nbsp;", markup characters escaped.
void AppendSubject(CStr& out, const std::string& subject)
{
    // Working character by character lets the blanks become "&nbsp;" without the escaping touching
    // that entity's "&".
    for (const char c : subject) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            out.AppendSz("&nbsp;");
        else
            AppendEscaped(out, std::string_view(&c, 1), kEscapeHtmlAttribute);
    }
}

// The name (in UTF-8) and extension of the first attachment the MIME parser
// finds in a message's text (or its start).
void FindAttachmentName(std::string_view text, std::string& name, std::string& extension)
{
    // The defaults are set first and stay when there is no attachment or it has no file name.
    name = "unknown";
    extension = "file";
    CMemStream stream;
    // The MIME parser reads from a stream, so the text is first put into one in memory.
    stream.buffer.Set(static_cast<int32_t>(text.size()), text.data());
    CMimeMessage top;
    top.SetSource(&stream, 0, static_cast<int32_t>(text.size()));
    CMimeMessage* part = top.FindFirstAttachment(kAttachEmails);
    CCharsetStr decoded(part ? part->GetFileName() : nullptr);
    if (decoded.length <= 0)
        return;
    decoded.ConvertTo("UTF-8");
    name = decoded.View();
    const size_t dot = name.rfind('.');
    // An extension counts when one to eight bytes follow the last dot: "Report.PDF" gives "pdf"
    // and "a.tar.gz" gives "gz", while "name." and a longer ending keep "file".
    if (dot != std::string::npos && dot + 1 < name.size() && name.size() - dot - 1 <= 8)
        extension = AsciiLowerCopy(std::string_view(name).substr(dot + 1));
}

// The text preview of a message of source: its plain text on one line
// (every run of white space one blank), cut after width characters with
// "..." after it; "" when it cannot be loaded.
std::string Snippet(CMailFolderStore& source, uint32_t uid, int32_t width)
{
    std::unique_ptr<CMessageCacheEntry> first;
    if (source.Messages().GetEntryByUID(uid, first) != 0 || !first)
        return {};
    std::unique_ptr<CEmail> email = source.Messages().LoadEmail(*first, nullptr);
    if (!email)
        return {};
    const std::string text = EmailPlainText(*email);
    std::string line;
    // This counts characters and not bytes, so a cut cannot fall inside a UTF-8 sequence. With a
    // width of 3, "abcd" stops at the "d" and gives "abc...", while "abc" is returned whole.
    int32_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool blank = std::isspace(c) != 0;
        // Blanks at the start and repeated blanks are skipped before the counting, so they use up
        // none of the width.
        if (blank && (line.empty() || line.back() == ' '))
            continue;
        // A character begins at every byte that does not continue a UTF-8 sequence.
        if ((c & 0xC0) != 0x80 && characters++ == width)
            return line + "...";
        line.push_back(blank ? ' ' : static_cast<char>(c));
    }
    // Runs are already squeezed, so at most one blank can be left at the end.
    if (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// Option index of options, when there is one.
void WriteOption(const CSZList* options, int32_t index, CStr& out)
{
    // An index outside the options writes nothing, so a template may give fewer options than the
    // code knows.
    if (options && index >= 0 && index < options->count) {
        const std::string_view text = options->GetItem(index);
        out.AppendRaw(static_cast<int32_t>(text.size()), text.data());
    }
}

// The postfix criteria of search true for summary.
bool MatchesSearch(const std::vector<SearchToken>& tokens, CMessageSummary& summary)
{
    // Criteria push their result and operators replace their operands with theirs. For "a b & !"
    // with a true and b false, "&" leaves false and "!" turns that into true.
    std::vector<bool> stack;
    for (const SearchToken& token : tokens) {
        if (token.IsOperator()) {
            if (token.code == '!') {
                // An operator without enough operands makes the whole search fail to match, rather
                // than reading from an empty stack.
                if (stack.empty())
                    return false;
                stack.back() = !stack.back();
                continue;
            }
            if (stack.size() < 2)
                return false;
            const bool right = stack.back();
            stack.pop_back();
            // The operands come off in reverse order. An operator other than "&" and "|" is true
            // when exactly one side is.
            const bool left = stack.back();
            stack.back() = token.code == '&' ? left && right : token.code == '|' ? left || right : left != right;
            continue;
        }
        SSearchCriterion criterion;
        criterion.code = token.code == '=' ? 'S' : token.code;
        // A header criterion needs two texts, the header's name in text and the wanted value in
        // second. For other kinds both hold the same text.
        criterion.text = token.kind == kSearchHeaderString ? token.header : token.text;
        criterion.second = token.text;
        criterion.number = token.number;
        stack.push_back(summary.Matches(criterion) != 0);
    }
    // Several results left over are joined as if by "and". An empty stack, as from an empty list
    // of tokens, matches nothing.
    return !stack.empty() && std::all_of(stack.begin(), stack.end(), [](bool hit) { return hit; });
}

}  // namespace

std::string CWebMailEmailList::Row::Id() const
{
    // Uid 42 gives "42" in the current folder and "42:3" in folder 3. ParseRowId reads this form
    // back when a form or link returns it.
    return std::to_string(uid) + (folderIndex >= 0 ? ":" + std::to_string(folderIndex) : "");
}

CWebMailEmailList::CWebMailEmailList(CWebMailPage* owner, std::string templatePath)
    : CMailWebPage(owner, kName, std::move(templatePath))
{
}

CWebMailPage& CWebMailEmailList::MailPage() const
{
    // The cast relies on the constructor, which takes nothing but a CWebMailPage as owner.
    return *static_cast<CWebMailPage*>(Owner());
}

CUserMailbox* CWebMailEmailList::UserMailbox(const CUserRecord& user)
{
    return MailPage().HoldMailbox(mailbox, user);
}

CMailFolderStore* CWebMailEmailList::CurrentFolder(CWebSession* session, char right, CMailboxLease* lease,
                                                   bool* shared)
{
    // Null covers three cases alike: no user, no mailbox, or a folder that cannot be opened with
    // the right asked for. The callers pass 'r' to list, 'w' to flag and 't' to delete, and keep
    // the lease in the same scope as the folder pointer.
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    CUserMailbox* box = user ? UserMailbox(*user) : nullptr;
    if (!box)
        return nullptr;
    return MailPage().OpenFolderByPath(box, CWebMailPage::CurrentFolder(session), lease, user->GetName(), right,
                                       shared);
}

CMailFolderStore* CWebMailEmailList::RowFolder(CUserMailbox& box, CMailFolderStore* current, int32_t folderIndex)
{
    if (folderIndex == kWebMailCurrentFolder)
        return current;
    // A folder index is a position in the names as they are now, the same list Search numbers its
    // hits from. A negative index other than the current folder's turns into a huge unsigned
    // number and fails the range test.
    const std::vector<std::string> names = box.GetFolderNames();
    return static_cast<size_t>(folderIndex) < names.size() ? box.FindFolder(names[folderIndex]) : nullptr;
}

CWebMailEmailList::Row CWebMailEmailList::ReadRow(CMailFolderStore& source, int32_t seq, int32_t folderIndex)
{
    Row row;
    row.seq = seq;
    row.folderIndex = folderIndex;
    // Uid, size, flags and value come from the folder's own tables and are filled in before the
    // entry is loaded. A message whose entry cannot be read therefore still gives a row with a
    // usable id.
    row.uid = source.Index().GetMessageRef(seq);
    row.size = source.Flags().GetSize(seq);
    row.flags = source.Flags().GetFlags(seq);
    row.value = source.Flags().GetValue(seq);
    std::unique_ptr<CMessageCacheEntry> entry;
    if (source.Messages().GetEntry(seq, entry) != 0 || !entry)
        return row;
    CStr text;
    std::unique_ptr<CTextBuffer> fields = entry->ParseHeaders(text);
    const char* date = HeaderValue(*fields, "Date:");
    // The entry's own time goes before the Date header, which the sender writes. With neither, the
    // date is 0.
    row.date = entry->time ? entry->time : (date ? ParseDateString(date) : 0);
    row.subject = DecodedHeader(HeaderValue(*fields, "Subject:"));
    const std::string from = DecodedHeader(HeaderValue(*fields, "From:"));
    row.from = AddressName(from.c_str());
    if (!from.empty()) {
        CEmailAddress address(from.c_str(), nullptr);
        row.fromAddress = address.GetAddress() ? address.GetAddress() : "";
    }
    if (row.from.empty())
        row.from = entry->name;
    if (row.from.empty())
        row.from = "Unspecified";
    row.to = AddressName(DecodedHeader(HeaderValue(*fields, "To:")).c_str());
    if (row.to.empty())
        row.to = "Unspecified";
    // Only messages whose value has the attachment bit pay for this further reading.
    if (row.value & 1) {
        // The first attachment's name from the message's first 64 KiB.
        constexpr size_t kScanned = 65536;
        CStr whole;
        entry->GetText(whole);
        std::unique_ptr<CMessageCacheEntry> next;
        // A long message is spread over linked entries. They are joined until 64 KiB are gathered,
        // the next one cannot be read or an entry has no further link. The last entry may
        // overshoot the limit, and the surplus is cut off when the text is handed on.
        for (const CMessageCacheEntry* piece = entry.get();
             static_cast<size_t>(whole.length) < kScanned && source.Messages().ReadEntry(*piece, next, false) == 0;
             piece = next.get()) {
            CStr more;
            next->GetText(more);
            whole.AppendRaw(more.length, more.data);
            if (next->link == 0)
                break;
        }
        FindAttachmentName(std::string_view(whole.data ? whole.data : "", std::min<size_t>(whole.length, kScanned)),
                           row.attachmentName, row.attachmentExtension);
    }
    return row;
}

bool CWebMailEmailList::Search(CWebSession* session)
{
    // Old hits are dropped before anything can fail, so a search that cannot run does not leave
    // hits that belong to another text.
    results.clear();
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    CUserMailbox* box = user ? UserMailbox(*user) : nullptr;
    CIMAPSearch criteria;
    if (!box || criteria.Compile(user->GetName(), searchText) != kSearchOk)
        return false;
    CMailboxLease held;
    CMailFolderStore* current = CurrentFolder(session, 'r', &held, nullptr);
    std::vector<std::pair<int32_t, CMailFolderStore*>> folders;
    // "*" searches each of the user's own folders, and any other value searches only the current
    // folder.
    if (searchWhere == "*") {
        const std::vector<std::string> names = box->GetFolderNames();
        // The current folder's hits are stored under kWebMailCurrentFolder even in a search over
        // the folders. Their ids are then plain uids, which is the form FlagRow accepts and the
        // form ShowRow stores in shownRow.
        for (size_t i = 0; i < names.size(); ++i)
            if (CMailFolderStore* each = box->FindFolder(names[i]))
                folders.emplace_back(each == current ? kWebMailCurrentFolder : static_cast<int32_t>(i), each);
    } else if (current) {
        folders.emplace_back(kWebMailCurrentFolder, current);
    }
    for (const auto& [index, each] : folders) {
        const int32_t count = each->Index().GetCount();
        // Sequence numbers run from 1 up to and including the count.
        for (int32_t seq = 1; seq <= count; ++seq) {
            std::unique_ptr<CMessageCacheEntry> entry;
            // A message that cannot be read is passed over and does not end the search.
            if (each->Messages().GetEntry(seq, entry) != 0)
                continue;
            CMessageSummary summary;
            // The summary takes over the entry, so entry is empty from here on.
            summary.SetMessage(each, seq, std::move(entry));
            if (MatchesSearch(criteria.output, summary))
                results.emplace_back(index, seq);
        }
    }
    return true;
}

std::vector<CWebMailEmailList::Row> CWebMailEmailList::ListRows(CWebSession* session)
{
    std::vector<Row> rows;
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    CUserMailbox* box = user ? UserMailbox(*user) : nullptr;
    CMailboxLease held;
    CMailFolderStore* current = CurrentFolder(session, 'r', &held, nullptr);
    // Without a current folder there can still be rows from a search that covered the user's other
    // folders.
    if (!box || (!current && !searched))
        return rows;
    // The search runs again on each render, so that its sequence numbers
    // follow what actions removed.
    if (searched && Search(session)) {
        // A hit whose folder can no longer be found is left out, so the list may be shorter than
        // results.
        for (const auto& [index, seq] : results)
            if (CMailFolderStore* source = RowFolder(*box, current, index))
                rows.push_back(ReadRow(*source, seq, index));
    } else {
        for (int32_t seq = current->Index().GetCount(); seq >= 1; --seq)
            rows.push_back(ReadRow(*current, seq, kWebMailCurrentFolder));
    }
    // The sign of sortKey holds the direction and its size the column. The date column is 2: 2
    // lists newest first and -2 oldest first, while for senders 1 runs from A to Z and -1 from Z
    // to A.
    const int32_t column = std::abs(sortKey);
    if (column != kSortNone) {
        // Arrival order first, so that equal keys keep it.
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return a.folderIndex != b.folderIndex ? a.folderIndex < b.folderIndex : a.seq < b.seq;
        });
        // The date column's first order is newest first.
        const bool reversed = (sortKey < 0) != (column == kSortDate);
        // Descending order swaps the arguments instead of negating the answer. Equal keys then
        // still compare as false both ways, so they stay in arrival order.
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            return reversed ? SortsBefore(b, a, column) : SortsBefore(a, b, column);
        });
    }
    return rows;
}

int32_t CWebMailEmailList::ApplyToRows(CWebSession* session, const std::string& act,
                                       const std::vector<std::string>& ids, const std::string& target, bool purge)
{
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    CUserMailbox* box = user ? UserMailbox(*user) : nullptr;
    if (!box)
        return 0;
    // Reading is enough to copy a message; marking it needs the right to delete.
    const char right = act == "copy" ? 'r' : 't';
    CMailboxLease held;
    CMailFolderStore* current = CurrentFolder(session, right, &held, nullptr);
    CMailboxLease targetHeld;
    CMailFolderStore* into = nullptr;
    if (act == "move" || act == "copy") {
        // The target needs the right 'i', whatever right the source was opened with. A target
        // equal to the current folder is refused, as a move within it would only add a copy and
        // mark the original.
        into = MailPage().OpenFolderByPath(box, target, &targetHeld, user->GetName(), 'i', nullptr);
        if (!into || into == current)
            return 0;
    }
    std::vector<std::pair<uint32_t, int32_t>> rows;
    for (const std::string& id : ids) {
        uint32_t uid = 0;
        int32_t folderIndex = kWebMailCurrentFolder;
        // Ids that cannot be parsed are dropped silently, and the valid ones are still handled.
        if (ParseRowId(id, &uid, &folderIndex))
            rows.emplace_back(uid, folderIndex);
    }
    // Sorting makes the copies arrive in uid order, whatever order the form listed the rows in.
    std::sort(rows.begin(), rows.end());
    int32_t done = 0;
    // A move is a copy followed by marking the original as deleted, in this order, so a failed
    // copy leaves the original as it was. With purge the original is also removed. Only rows whose
    // steps succeed are counted in done.
    for (const auto& [uid, folderIndex] : rows) {
        // The current folder is null when the right is missing, which skips its rows, while rows
        // with a folder index go through the user's own mailbox.
        CMailFolderStore* source = RowFolder(*box, current, folderIndex);
        if (!source)
            continue;
        if (act == "del")
            done += source->Flags().MarkDeleted(uid) == 0;
        else if (act == "undel")
            done += source->Flags().Undelete(uid) == 0;
        else if (source->Messages().CopyMessage(uid, into, false, false) != 0)
            LogTo(MailPage().Server() ? MailPage().Server()->requestLog : nullptr, kLogWarning, kLogGeneral,
                  "Could not move message %ld to folder %s", static_cast<long>(uid), target.c_str());
        else if (act == "copy")
            ++done;
        else if (source->Flags().MarkDeleted(uid) == 0 && (!purge || source->Messages().RemoveMessage(uid) == 0))
            ++done;
    }
    // Only moves and copies set a target. Its map is saved once, after the last copy, instead of
    // once for each message.
    if (into)
        into->SaveMapNow();
    return done;
}

void CWebMailEmailList::AddToAddressBook(CWebSession* session, const std::vector<std::string>& ids)
{
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    CUserMailbox* box = user ? UserMailbox(*user) : nullptr;
    CMailboxLease held;
    CMailFolderStore* current = CurrentFolder(session, 'r', &held, nullptr);
    if (!box)
        return;
    for (const std::string& id : ids) {
        uint32_t uid = 0;
        int32_t folderIndex = kWebMailCurrentFolder;
        CMailFolderStore* source = ParseRowId(id, &uid, &folderIndex) ? RowFolder(*box, current, folderIndex) : nullptr;
        // An id that cannot be parsed, an unknown folder and a message that is gone all end in a
        // number of 0 or less and are skipped.
        const int32_t seq = source ? source->Index().GetSequenceNumber(uid) : 0;
        if (seq <= 0)
            continue;
        const Row row = ReadRow(*source, seq, folderIndex);
        if (row.fromAddress.empty())
            continue;
        // Where a sender gave no name, ReadRow put the address in its place. Passing an empty name
        // keeps the address from being stored as its own display name.
        AddWebMailAddress(*box, row.from == row.fromAddress ? std::string() : row.from, row.fromAddress);
    }
    // AddWebMailAddress changes the book only in memory, so this one save keeps the additions of
    // the whole loop.
    box->Addresses().SaveAddressBook();
}

std::vector<std::string> CWebMailEmailList::FolderChoices(CWebSession* session, bool shared)
{
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    CUserMailbox* box = user ? UserMailbox(*user) : nullptr;
    if (!box)
        return {};
    // The user's own folders come first and the shared ones, when wanted, after them.
    std::vector<std::string> names = box->GetFolderNames();
    if (shared)
        for (std::string& other : MailPage().ListSharedFolders(box, *user, false))
            names.push_back(std::move(other));
    return names;
}

void CWebMailEmailList::ReadPageSize(CWebSession* session)
{
    if (std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session)) {
        const int64_t wanted = user->GetSettingInt("emlviewlistcount");
        // A setting of zero or less leaves the page size as it is, so it cannot become zero, by
        // which StepShownRow divides. The upper bound keeps a large setting from overflowing the
        // 32-bit field.
        if (wanted > 0)
            pageSize = static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX));
    }
}

int CWebMailEmailList::HandleRequest(CWebSession* session, CHTTPRequest* request)
{
    if (!request)
        return 0;
    // The folder is followed before any action runs, so an action works with the offset and order
    // of the folder now current.
    int changed = FollowCurrentFolder(session) ? 1 : 0;
    // The search field is read before the IsActive test, so a search is taken even from a request
    // that is not addressed to this list.
    if (request->HasFormField(6, "search") && TakeSearch(session, request))
        changed = 1;
    if (!IsActive(request))
        return changed;
    ReadPageSize(session);
    // act names the kind of action and prm its argument. An action that does nothing returns
    // changed, so an earlier folder change or search is still reported.
    const std::string act = CWebMailPage::FormValue(request, "act");
    const std::string prm = CWebMailPage::FormValue(request, "prm");
    if (act == "sf")
        return ChooseFolder(session, prm) ? 1 : changed;
    if (act == "batch")
        return TurnPage(session, prm) ? 1 : changed;
    if (act == "srt")
        return SortByColumn(prm) ? 1 : changed;
    if (act == "se" || act == "eml")
        return HandleRowAction(session, request, prm) ? 1 : changed;
    return changed;
}

bool CWebMailEmailList::FollowCurrentFolder(CWebSession* session)
{
    const std::string path = CWebMailPage::CurrentFolder(session);
    // Another component may have switched the session's folder. Paging and order belong to the old
    // one, so the list returns to its first page, sorted by date.
    if (path == shownFolder)
        return false;
    shownFolder = path;
    offset = 0;
    sortKey = kSortDate;
    return true;
}

bool CWebMailEmailList::TakeSearch(CWebSession* session, CHTTPRequest* request)
{
    const std::string text = CWebMailPage::FormValue(request, "search");
    const std::string where = CWebMailPage::FormValue(request, "searchwhere");
    // The same search sent again changes nothing, so the page the user had turned to is kept.
    if (text == searchText && where == searchWhere)
        return false;
    searchText = text;
    searchWhere = where;
    results.clear();
    offset = 0;
    // An empty text ends the search, and the folder's own messages are listed again. The same
    // happens when the text cannot be compiled.
    searched = !searchText.empty() && Search(session);
    return true;
}

bool CWebMailEmailList::ChooseFolder(CWebSession* session, const std::string& prm)
{
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    CUserMailbox* box = user ? UserMailbox(*user) : nullptr;
    const std::string chosen = URLDecoded(prm, 0);
    CMailboxLease held;
    // The folder is opened here only to test that the user may read it. When that fails the
    // current folder stays as it was.
    if (!box || !MailPage().OpenFolderByPath(box, chosen, &held, user->GetName(), 'r', nullptr))
        return false;
    CWebMailPage::SetCurrentFolder(session, chosen);
    // Setting shownFolder along with the session's folder keeps FollowCurrentFolder from seeing a
    // change at the next request and resetting the list again.
    shownFolder = chosen;
    offset = 0;
    sortKey = kSortDate;
    return true;
}

bool CWebMailEmailList::TurnPage(CWebSession* session, const std::string& prm)
{
    CMailboxLease held;
    CMailFolderStore* current = CurrentFolder(session, 'r', &held, nullptr);
    // In a search the total comes from the hits of the last run, which saves searching again
    // merely to turn a page.
    const int64_t total =
        searched ? static_cast<int64_t>(results.size()) : current ? current->Index().GetCount() : 0;
    const int64_t before = offset;
    // "next" needs at least one row beyond this page: with 40 rows and pages of 20, offset 0 moves
    // to 20 and offset 20 stays. "prev" stops at 0.
    if (prm == "next" && offset + pageSize < total)
        offset += pageSize;
    else if (prm == "prev")
        offset = std::max<int64_t>(offset - pageSize, 0);
    else if (prm == "start")
        offset = 0;
    else if (prm == "end")
        offset = LastPageStart(total, pageSize);
    return offset != before;
}

bool CWebMailEmailList::SortByColumn(const std::string& prm)
{
    const auto found = std::find(std::begin(kSortColumns), std::end(kSortColumns), prm);
    if (found == std::end(kSortColumns))
        return false;
    // The names stand in SortKey order and the keys begin at 1, so the name at position 1, "date",
    // is key 2.
    const int32_t column = static_cast<int32_t>(found - std::begin(kSortColumns)) + 1;
    // Choosing the same column again turns the direction round: "date" gives 2, then -2, then 2
    // again.
    sortKey = sortKey == column ? -column : column;
    return true;
}

bool CWebMailEmailList::HandleRowAction(CWebSession* session, CHTTPRequest* request, const std::string& prm)
{
    if (prm == "rfrsh" || prm == "send")
        return true;
    // The first digit splits the action from its row: "del42:3" gives the word "del" and the id
    // "42:3", while "purge" has no digit and stays whole.
    const size_t digits = prm.find_first_of("0123456789");
    const std::string word = prm.substr(0, digits == std::string::npos ? prm.size() : digits);
    const std::string uid = digits == std::string::npos ? std::string() : prm.substr(digits);
    // What changes the mailbox comes only from the page's own forms.
    const bool changesMailbox = word == "del" || word == "undel" || word == "flg" || word == "unflg" ||
                                prm == "purge" || prm == "abadd" || prm.starts_with("move") || prm == "copy";
    // Without the form's token the request is dropped before anything is touched. Showing a row,
    // replying and stepping change no mailbox in this way and need none.
    if (changesMailbox && !HasFormToken(session, request))
        return false;
    if (word == "del" || word == "undel") {
        // The checked rows and the row whose own link was used are handled together, so the link
        // also acts on the current selection.
        std::vector<std::string> ids = CheckedRows(request);
        if (!uid.empty())
            ids.push_back(uid);
        ApplyToRows(session, word, ids, {});
        return true;
    }
    if (word == "flg" || word == "unflg")
        return FlagRow(session, word == "flg", uid);
    if (word == "rply" || word == "fwd") {
        // A row's reply or forward: the row shown, then the compose form.
        CWebMailEmailView* view = View(session);
        if (!view || !ShowRow(session, uid))
            return false;
        view->OpenCompose(word == "rply" ? CWebMailEmailView::kReply : CWebMailEmailView::kForward);
        return true;
    }
    if (prm == "purge") {
        CMailboxLease held;
        // This works on the whole current folder, not on the checked rows, and does nothing when
        // the user lacks the right to delete there.
        if (CMailFolderStore* current = CurrentFolder(session, 't', &held, nullptr))
            current->Messages().Expunge(nullptr, nullptr);
        return true;
    }
    if (prm == "abadd") {
        std::vector<std::string> ids = CheckedRows(request);
        // With no row checked, the message open in the view is meant.
        if (CWebMailEmailView* view = View(session); ids.empty() && view && view->shown && !view->uid.empty())
            ids.push_back(view->uid);
        AddToAddressBook(session, ids);
        // The address book changed but the list did not, so no change is reported.
        return false;
    }
    if (prm == "prev" || prm == "next")
        return StepShownRow(session, prm == "next");
    // The longer form carries its rows and target in prm itself and is taken apart by
    // MoveListedRows. Plain "move" uses the checked rows and the form's folder field instead.
    if (prm.starts_with("move") && prm != "move")
        return MoveListedRows(session, prm.substr(4));
    if (prm == "move" || prm == "copy") {
        ApplyToRows(session, prm, CheckedRows(request), URLDecoded(CWebMailPage::FormValue(request, "dlfolders"), 0));
        return true;
    }
    // What is left should be a row's id. An unknown word fails in ParseRowId and so changes
    // nothing.
    return ShowRow(session, prm);
}

bool CWebMailEmailList::FlagRow(CWebSession* session, bool flag, const std::string& uid)
{
    uint32_t number = 0;
    int32_t folderIndex = kWebMailCurrentFolder;
    CMailboxLease held;
    CMailFolderStore* current = CurrentFolder(session, 'w', &held, nullptr);
    // Only rows of the current folder can be flagged, because the right 'w' was asked for that
    // folder alone.
    if (!current || !ParseRowId(uid, &number, &folderIndex) || folderIndex >= 0)
        return false;
    if (flag)
        current->Flags().AddFlagsByUID(number, kFlaggedFlag);
    else
        current->Flags().ClearFlagsByUID(number, kFlaggedFlag);
    return true;
}

bool CWebMailEmailList::StepShownRow(CWebSession* session, bool next)
{
    // The rows are listed anew, so that the step follows the current order and skips what has been
    // removed since.
    const std::vector<Row> rows = ListRows(session);
    const auto shown = std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.Id() == shownRow; });
    if (shown == rows.end())
        return false;
    // Rows are listed newest first when unsorted, so that the sequence
    // order runs the other way.
    const bool forward = next == (sortKey != kSortNone);
    // When sorted, "next" goes one row down the list and "prev" one up. When unsorted it is the
    // other way round, so "next" from position 5 leads to 4.
    const int64_t position = (shown - rows.begin()) + (forward ? 1 : -1);
    if (position < 0 || position >= static_cast<int64_t>(rows.size()) ||
        !ShowRow(session, rows[static_cast<size_t>(position)].Id()))
        return false;
    // When the new row lies on another page the list turns to it: with pages of 20, position 45
    // gives offset 40.
    if (position < offset || position >= offset + pageSize)
        offset = position - position % pageSize;
    return true;
}

bool CWebMailEmailList::MoveListedRows(CWebSession* session, std::string rest)
{
    // "purge" in front of the rows asks for the originals to be removed and not just marked, and
    // has to be taken off before the digits are looked for.
    const bool purge = rest.starts_with("purge");
    if (purge)
        rest.erase(0, 5);
    // The list ends at the first character that is no digit, comma or colon. In "12,13:2toTrash"
    // that is position 7, where "to" must follow, and the folder name "Trash" starts two
    // characters later.
    const size_t listEnd = rest.find_first_not_of("0123456789,:");
    if (listEnd == std::string::npos || rest.compare(listEnd, 2, "to") != 0)
        return false;
    std::vector<std::string> ids;
    for (size_t start = 0; start < listEnd;) {
        // The last id has no comma after it, so its end is the end of the list. This also keeps a
        // comma in the folder name from being taken for part of the list.
        const size_t comma = std::min(rest.find(',', start), listEnd);
        ids.push_back(rest.substr(start, comma - start));
        start = comma + 1;
    }
    ApplyToRows(session, "move", ids, rest.substr(listEnd + 2), purge);
    return true;
}

CWebMailEmailView* CWebMailEmailList::View(CWebSession* session)
{
    CWebComponentList* components = CWebComponentList::Of(session, false);
    // The answer is null when the session has no component list or no view of this type under the
    // name, so callers have to test it.
    return components ? dynamic_cast<CWebMailEmailView*>(components->Find(CWebMailEmailView::kName)) : nullptr;
}

bool CWebMailEmailList::ShowRow(CWebSession* session, const std::string& id)
{
    uint32_t number = 0;
    int32_t folderIndex = kWebMailCurrentFolder;
    CWebMailEmailView* view = View(session);
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    CUserMailbox* box = user ? UserMailbox(*user) : nullptr;
    // The id is checked before anything is changed, so a bad one leaves the current folder alone.
    if (!view || !box || !ParseRowId(id, &number, &folderIndex))
        return false;
    if (folderIndex >= 0) {
        // A search hit elsewhere: its folder becomes the current one, the
        // list staying as it is.
        const std::vector<std::string> names = box->GetFolderNames();
        if (static_cast<size_t>(folderIndex) >= names.size() || !box->FindFolder(names[folderIndex]))
            return false;
        CWebMailPage::SetCurrentFolder(session, names[folderIndex]);
        // The session's folder and shownFolder change together. FollowCurrentFolder then sees no
        // difference, and the page and order of the search results survive.
        shownFolder = names[folderIndex];
    }
    CMailboxLease held;
    // The current folder is opened only now, because the step above may have switched it.
    CMailFolderStore* current = CurrentFolder(session, 'r', &held, nullptr);
    if (!current || current->Index().GetSequenceNumber(number) <= 0)
        return false;
    CMailWebPage::uid = std::to_string(number);
    // The row's folder is the current one by now, so a new listing gives this row an id without a
    // folder part. Storing the plain number lets StepShownRow find it again.
    shownRow = CMailWebPage::uid;
    view->SelectMessage(CMailWebPage::uid, session);
    return true;
}

void CWebMailEmailList::WriteRow(const Row& row, int64_t number, const CSZList* options, CStr& out) const
{
    const std::string id = row.Id();
    const bool deleted = row.flags & kDeletedFlag;
    const bool flagged = row.flags & kFlaggedFlag;
    // The order is a ranking like that of the state images: deleted, new, answered, forwarded. A
    // message with none of these, read or not, gets an empty text.
    const char* state = deleted ? "del" : (row.flags & 2) ? "new" : (row.flags & 8) ? "ans" : (row.flags & 128) ? "fwd" : "";
    // A deleted row offers only the undo of the deletion. Otherwise the action is the opposite of
    // the present flag. The name is for the reader and action, below, is the word HandleRowAction
    // looks for.
    const char* actionName = deleted ? "Undelete" : flagged ? "Unflag" : "Flag";
    const char* action = deleted ? "undel" : flagged ? "unflg" : "flg";
    CStr dateText;
    AppendShownDate(dateText, row.date);
    const char* date = dateText.data ? dateText.data : "";
    CStr sizeText;
    AppendReadableSize(sizeText, row.size);
    const std::string size(sizeText.data ? sizeText.data : "", static_cast<size_t>(sizeText.length));
    // Without options in the token the built-in table row is written. With them, they are the
    // template for the row and are filled in one after another.
    if (!options || options->count == 0) {
        // number is the row's place on the page, counted from 0, and serves the page's script. The
        // message itself is named by id.
        const std::string n = std::to_string(number);
        out.AppendSz(("<tr class=\"elr\" id=\"row" + n + "\" onmouseover=\"ron(" + n + ")\" onmouseout=\"rof(" + n +
                      ")\">").c_str());
        const RowImage& importance = RowImageOf(kImportanceImages, row.value & 6);
        const RowImage& sensitivity = RowImageOf(kSensitivityImages, row.value & 24);
        const RowImage& attachment = RowImageOf(kAttachmentImages, row.value & 1);
        // The read bit is used only when none of the stronger states is set: flags 9 show
        // "Answered" through 8, flags 33 leave nothing but the 1 and show "Read", and 0 gives
        // "Unread".
        const int32_t stateFlags = row.flags & (kDeletedFlag | 2 | 8 | 128);
        const RowImage& shownState = RowImageOf(kStateImages, stateFlags ? stateFlags : row.flags & 1);
        // The titles and file names come from the constant tables above, so they are written
        // without escaping.
        auto image = [&out](const RowImage& shown) {
            out.AppendSz(("<img title=\"" + std::string(shown.title) + "\" alt=\"" + shown.title + "\" src=\"img/" +
                          shown.file + ".gif\">").c_str());
        };
        for (const RowCell& cell : kRowCells) {
            out.AppendSz(("<td class=\"" + std::string(cell.cssClass) + "\">").c_str());
            switch (cell.content) {
            case RowCellContent::kCheckBox:
                // The name "chk" plus the id is what CheckedRows looks for when the form comes
                // back.
                out.AppendSz(("<input type=\"checkbox\" class=\"elcb\" name=\"chk" + id + "\" onclick=\"sr(" + n +
                              ")\">").c_str());
                break;
            case RowCellContent::kImportance: image(importance); break;
            case RowCellContent::kSensitivity: image(sensitivity); break;
            case RowCellContent::kAttachment: image(attachment); break;
            case RowCellContent::kState:
                image(shownState);
                WriteActionLink(actionName, "se", std::string(action) + std::to_string(row.uid), out,
                                std::string(actionName) + " email");
                break;
            case RowCellContent::kFrom:
                // In the sent folder the sender is the user, so this column shows the recipient
                // instead.
                AppendEscaped(out, sentFolder ? row.to : row.from, kEscapeHtmlAttribute);
                break;
            case RowCellContent::kReply:
                WriteActionImage("img/minirply.gif", "Reply to email", "se", "rply" + id, out, 0);
                break;
            case RowCellContent::kForward:
                WriteActionImage("img/minifwd.gif", "Forward email", "se", "fwd" + id, out, 0);
                break;
            case RowCellContent::kSubject: {
                CStr subject;
                // The subject is escaped into a text of its own first, because it is handed to the
                // link as finished markup.
                AppendSubject(subject, row.subject);
                WriteActionLink(std::string_view(subject.data ? subject.data : "", static_cast<size_t>(subject.length)),
                                "se", id, out, "Show email", "elsulink");
                // A snippet is present only when Render loaded one, which depends on the user's
                // settings.
                if (!row.snippet.empty()) {
                    out.AppendSz("<span class=\"elsn\">");
                    AppendEscaped(out, row.snippet, kEscapeHtmlAttribute);
                    out.AppendSz("</span>");
                }
                break;
            }
            case RowCellContent::kDate: out.AppendSz(date); break;
            case RowCellContent::kSize: out.AppendSz(size.c_str()); break;
            case RowCellContent::kTo: AppendEscaped(out, row.to, kEscapeHtmlAttribute); break;
            }
            out.AppendSz("</td>");
        }
        out.AppendSz("</tr>\r\n");
        return;
    }
    const int64_t importance = row.value & 6;
    const int64_t sensitivity = row.value & 24;
    // A null title means an ordinary message, and the matching section of the template is then
    // left out.
    const char* importanceTitle = importance == 4 ? "High" : importance == 2 ? "Low" : nullptr;
    const char* sensitivityTitle = sensitivity == 24 ? "Confidential" : sensitivity == 16 ? "Private"
                                   : sensitivity == 8 ? "Personal" : nullptr;
    // The section being written (its title), or none.
    const char* sectionTitle = nullptr;
    for (int32_t i = 0; i < options->count; ++i) {
        const std::string_view piece = options->GetItem(i);
        // Pieces without the prefix are the template's own text and are copied as they stand. An
        // unknown "TWK_" name ends up in the output unchanged too.
        if (!piece.starts_with("TWK_")) {
            out.AppendRaw(static_cast<int32_t>(piece.size()), piece.data());
            continue;
        }
        const std::string_view name = piece.substr(4);
        // A section the row does not have is skipped to its end.
        struct Section {
            std::string_view start, end;
            bool shown;
            const char* title;
        } const sections[] = {
            {"PRI", "PRIEND", importanceTitle != nullptr, importanceTitle},
            {"SENS", "SENSEND", sensitivityTitle != nullptr, sensitivityTitle},
            {"ATTCH", "ATTCHEND", (row.value & 1) != 0, nullptr},
        };
        const auto section = std::find_if(std::begin(sections), std::end(sections),
                                          [&](const Section& each) { return each.start == name; });
        if (section != std::end(sections)) {
            sectionTitle = section->title;
            // The skipping stops just before the end marker, which the next turn then handles.
            // When the marker is missing, the rest of the row is skipped.
            if (!section->shown)
                while (i + 1 < options->count && options->GetItem(i + 1) != "TWK_" + std::string(section->end))
                    ++i;
            continue;
        }
        // Each end marker clears the title, so "TWK_TITLE" outside a section writes nothing.
        if (name == "PRIEND" || name == "SENSEND" || name == "ATTCHEND")
            sectionTitle = nullptr;
        else if (name == "TITLE")
            out.AppendSz(sectionTitle ? sectionTitle : "");
        else if (name == "NAME")
            AppendEscaped(out, row.attachmentName, kEscapeHtmlAttribute);
        else if (name == "TYPE")
            AppendEscaped(out, row.attachmentExtension, kEscapeHtmlAttribute);
        else if (name == "NUM")
            out.AppendSz(std::to_string(number).c_str());
        else if (name == "SEQ")
            out.AppendSz(std::to_string(row.seq).c_str());
        else if (name == "UID")
            out.AppendSz(id.c_str());
        else if (name == "STATE")
            out.AppendSz(state);
        else if (name == "ACTIONNAME")
            out.AppendSz(actionName);
        else if (name == "ACTION")
            out.AppendSz(action);
        else if (name == "FROM")
            AppendEscaped(out, sentFolder ? row.to : row.from, kEscapeHtmlAttribute);
        else if (name == "FROMADDR")
            AppendEscaped(out, row.fromAddress, kEscapeHtmlAttribute);
        else if (name == "SUBJ")
            AppendSubject(out, row.subject);
        else if (name == "CONT")
            AppendEscaped(out, row.snippet, kEscapeHtmlAttribute);
        else if (name == "DATE")
            out.AppendSz(date);
        else if (name == "SIZE")
            out.AppendSz(size.c_str());
        else if (name == "TO")
            AppendEscaped(out, row.to, kEscapeHtmlAttribute);
        else if (name == "FLDR")
            out.AppendSz(std::to_string(row.folderIndex).c_str());
        else
            out.AppendRaw(static_cast<int32_t>(piece.size()), piece.data());
    }
}

int CWebMailEmailList::Render(CWebSession* session, CHTTPRequest* request, CStr& out)
{
    // The size is read here as well as in HandleRequest, so a changed setting takes effect even
    // when the request held no action for this list.
    ReadPageSize(session);
    CMailboxLease held;
    bool shared = false;
    CMailFolderStore* current = CurrentFolder(session, 'r', &held, &shared);
    // A search can have hits without a current folder, so the notice appears only when there is no
    // search either.
    if (!current && !searched) {
        out.AppendSz(kNoFolder);
        return 1;
    }
    if (!CMailWebPage::Template().Load())
        return 0;
    CTemplate& page = CMailWebPage::Template().Template();
    SetTemplate(&page);
    // The whole list is read and sorted before a page is cut from it, since the order decides
    // which rows the page holds.
    std::vector<Row> rows = ListRows(session);
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    CUserMailbox* box = user ? UserMailbox(*user) : nullptr;
    // WriteRow reads this member to choose between sender and recipient, so it has to be set
    // before the first row is written.
    sentFolder = current && box && current == box->GetSentFolder();
    // Messages may have been removed since the offset was set. With offset 40 and 30 rows both
    // bounds become 30 and the page is empty, instead of reading past the end.
    const size_t pageFirst = static_cast<size_t>(std::min<int64_t>(offset, static_cast<int64_t>(rows.size())));
    const size_t pageEnd = std::min(rows.size(), pageFirst + static_cast<size_t>(pageSize));
    // Each snippet loads its message, so they are made just for the rows on this page and only
    // when the user wants them.
    if (const WebMailUserSettings settings = user ? WebMailUserSettings::Read(*user) : WebMailUserSettings();
        settings.snippets && box)
        for (size_t row = pageFirst; row < pageEnd; ++row)
            if (CMailFolderStore* source = RowFolder(*box, current, rows[row].folderIndex))
                rows[row].snippet = Snippet(*source, rows[row].uid, settings.snippetWidth);
    PageTokenContext context(session, request, user.get());
    page.Init();
    // Literal texts and tokens alternate, with literal i standing before token i. There is a
    // literal after the last token, which is why the token count is tested separately.
    for (int32_t i = 0; i < page.GetLiteralCount(); ++i) {
        page.AppendPart(i, out);
        if (i >= page.GetTokenCount())
            continue;
        const char* token = page.GetToken(i);
        const std::string_view text = token;
        // The options in brackets are cut off to get the bare name. Without a bracket the whole
        // token is the name.
        const std::string_view name = text.substr(0, text.find('['));
        std::unique_ptr<CSZList> options(CTemplate::ParseOptions(token));
        if (name == "TWK_EMAIL_LIST") {
            // The number passed on starts again at 0 on each page.
            for (size_t row = pageFirst; row < pageEnd; ++row)
                WriteRow(rows[row], static_cast<int64_t>(row - pageFirst), options.get(), out);
            // The notice is a table row, so it suits only the built-in table and is left out where
            // the template writes its own rows. It spans all 12 cells and tells an empty folder
            // from a search without hits.
            if (rows.empty() && (!options || options->count == 0))
                out.AppendSz(("<tr class=\"elempty\"><td colspan=\"" + std::to_string(std::size(kRowCells)) + "\">" +
                              (searchText.empty() ? kEmptyFolder : kNoneFound) + "</td></tr>\r\n")
                                 .c_str());
        } else if (name == "TWK_EMAIL_LIST_HEADINGS") {
            // A heading cell over each cell of the built-in row: three texts
            // per sorting column (id, link text, title) in kHeadingColumns
            // order; the other cells' headings are empty.
            for (const RowCell& cell : kRowCells) {
                const auto place = std::find(std::begin(kHeadingColumns), std::end(kHeadingColumns), cell.sortKey);
                const int32_t column = static_cast<int32_t>(place - std::begin(kHeadingColumns));
                // The sender's column has place 3 in kHeadingColumns, so its texts are options 9,
                // 10 and 11 and at least 12 options must be there. With fewer, the heading stays
                // empty but its cell is still written, so the columns stay aligned.
                if (cell.sortKey == kSortNone || !options || options->count < 3 * column + 3) {
                    out.AppendSz(("<th class=\"" + std::string(cell.cssClass) + "\"></th>").c_str());
                    continue;
                }
                out.AppendSz(("<th class=\"" + std::string(cell.cssClass) + "\" id=\"").c_str());
                AppendEscaped(out, options->GetItem(3 * column), kEscapeHtmlAttribute);
                out.AppendSz("\">");
                // The arrow follows the sign of sortKey and not the direction of the values: for
                // dates "up" marks newest first.
                if (sortKey == cell.sortKey)
                    out.AppendSz("<img src=\"img/up.gif\" alt=\"Up\">");
                else if (sortKey == -cell.sortKey)
                    out.AppendSz("<img src=\"img/down.gif\" alt=\"Down\">");
                // The link sends the column's name back, which SortByColumn turns into a key
                // again. Keys begin at 1, hence the minus one.
                WriteActionLink(options->GetItem(3 * column + 1), "srt", kSortColumns[cell.sortKey - 1], out,
                                options->GetItem(3 * column + 2), "emllstsortheading");
                out.AppendSz("</th>");
            }
        } else if (name == "TWK_EMAILLISTHEADSORT") {
            // The option is picked by column whatever the direction, and option 0 belongs to the
            // unsorted list.
            WriteOption(options.get(), std::abs(sortKey), out);
        } else if (name.starts_with("TWK_ACLRIGHT!") && name.size() == 14) {
            // The token's last character, at index 13, is the right to test. The option is written
            // when the folder is shared and cannot be opened with that right, so a template can
            // use it to switch off a control. In the user's own folders nothing is written.
            std::unique_ptr<CUserRecord> reader = MailPage().SessionUser(session);
            CUserMailbox* box = reader ? UserMailbox(*reader) : nullptr;
            CMailboxLease probe;
            if (shared && box &&
                !MailPage().OpenFolderByPath(box, CWebMailPage::CurrentFolder(session), &probe, reader->GetName(),
                                             name[13], nullptr))
                WriteOption(options.get(), 0, out);
        } else if (name == "TWK_FOLDERLIST" || name == "TWK_FOLDERLISTALL") {
            // A folder's name serves as both the value and the shown text, and is escaped in both
            // places because users choose these names.
            for (const std::string& choice : FolderChoices(session, name == "TWK_FOLDERLISTALL")) {
                out.AppendSz("<option value=\"");
                AppendEscaped(out, choice, kEscapeHtmlAttribute);
                out.AppendSz("\">");
                AppendEscaped(out, choice, kEscapeHtmlAttribute);
                out.AppendSz("</option>");
            }
        } else if (name == "TWK_FOLDER_SELECTED") {
            const std::string path = CWebMailPage::CurrentFolder(session);
            out.AppendSz("<span class=\"fldrhead\">");
            // An empty path stands for the inbox, which is named here so that the heading is not
            // blank.
            AppendEscaped(out, path.empty() ? std::string("INBOX") : path, kEscapeHtmlAttribute);
            out.AppendSz("</span>");
        } else if (name == "TWK_SEARCHTEXT") {
            AppendEscaped(out, searchText, kEscapeHtmlAttribute);
        } else if (name == "TWK_SEARCH") {
            // Option 0 is for a list with a search text and option 1 for one without.
            WriteOption(options.get(), searchText.empty() ? 1 : 0, out);
        } else if (name.starts_with("TWK_SEARCHWHERE")) {
            // What follows the 15 characters of the name is the value of one choice:
            // "TWK_SEARCHWHERE*" writes "selected" while the user's own folders are all being
            // searched. The exact names "TWK_SEARCH" and "TWK_SEARCHTEXT" are handled before this
            // test on the prefix.
            out.AppendSz(name.substr(15) == searchWhere ? "selected" : "");
        } else if (name == "TWK_EMAIL_LIST_CONTROLS") {
            // An empty folder has nothing to page through.
            if (!rows.empty())
                WriteBatchNavigation(offset, pageSize, static_cast<int64_t>(rows.size()),
                                     offset + pageSize < static_cast<int64_t>(rows.size()), options.get(), out);
        } else if (name == "TWK_SIZING_BAR") {
            WriteSizeBar(out, 7);
        } else if (!name.starts_with("TWK_COMP_SIZE_") &&
                   !static_cast<CWebPage*>(Owner())->ExpandCommonToken(context, token, &page, i, out)) {
            // This is reached only when neither the list nor the common tokens know the name.
            // Names that start with "TWK_COMP_SIZE_" are left out on purpose and write nothing.
            page.ExpandUnknownToken(i, out);
        }
    }
    return 1;
}
