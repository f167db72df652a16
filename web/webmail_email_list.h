// The webmail page's message list "wmel": the messages of the current
// folder page by page, newest first or sorted by a column, a search of the
// folder or of the whole mailbox, and the actions on chosen rows (delete,
// undelete, flag, unflag, purge, move, copy), each on a shared folder only
// with the ACL right it needs.
#pragma once

#include "web/web_result.h"
#include "webbase/mail_web_page.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CMailFolderStore;
class CSZList;
class CUserMailbox;
class CUserRecord;
class CWebMailEmailView;
class CWebMailPage;

class CWebMailEmailList : public CMailWebPage {
public:
    static constexpr const char* kName = "wmel";
    static constexpr const char* kNoFolder = "<table><tr><td>No Folder selected</td></tr></table>\r\n";
    // What the list says in place of rows when it has none: for a folder,
    // and for a search.
    static constexpr const char* kEmptyFolder = "This folder is empty.";
    static constexpr const char* kNoneFound = "No message matches the search.";
    // Sort columns; a positive key sorts the column ascending (the date
    // column newest first), a negative one the other way.
    enum SortKey : int32_t {
        kSortNone = 0, kSortFrom, kSortDate, kSortSubject, kSortTo, kSortSize,
        kSortImportance, kSortSensitivity, kSortFlag, kSortAttachment,
    };

    // One listed message: its UID, sequence number and folder
    // (kWebMailCurrentFolder, else an index into the mailbox's folder
    // names), and the facts its row shows.
    struct Row {
        uint32_t uid = 0;
        int32_t seq = 0;
        int32_t folderIndex = kWebMailCurrentFolder;
        int64_t date = 0;
        int64_t size = 0;
        int32_t flags = 0;
        int64_t value = 0;
        std::string from;
        std::string fromAddress;
        std::string to;
        std::string subject;
        std::string attachmentName;       // the first attachment's name, "unknown" when not found
        std::string attachmentExtension;  // its extension (lower case, at most 8), "file" when none
        std::string snippet;              // the text preview (only of the rows a page writes)

        // The row's id: its UID, with ":" and its folder index for another folder.
        std::string Id() const;
    };

    // owner is not owned and outlives the component; templatePath its
    // template file.
    CWebMailEmailList(CWebMailPage* owner, std::string templatePath);

    // Applies "search" and "searchwhere" (a change clears the results and
    // the offset), then, when "acomp" names the list, "act" with "prm":
    // "sf" selects a folder the user may read, "batch" pages ("next",
    // "prev", "start", "end"), "srt" sorts by a column (again: reversed),
    // "se"/"eml" with "rfrsh", "del"/"undel" (checked rows and the UID
    // after the word), "flg"/"unflg" and a UID, "purge", "move"/"copy"
    // (checked rows into the folder "dlfolders"), "move" [ "purge" ] row
    // ids (digits, "," and ":") "to" and a folder (the listed rows, with
    // "purge" then removed from their source), "abadd" (the senders of the
    // checked rows, else of the shown message, into the address book), a
    // row id (that message shown in the session's view, its folder made
    // current first when it is another), "rply" or "fwd" and a row id (that
    // row shown, then the view's compose form replying to or forwarding
    // it), "prev" and "next" (the row before or after the shown one in the
    // order listed shown). The actions that
    // change the mailbox (delete, undelete, flag, unflag, purge, move, copy,
    // address-book add) act only on a POST carrying the session's form
    // token. 1 when what the list shows changed.
    int HandleRequest(CWebSession* session, CHTTPRequest* request) override;
    // The template with the rows of the current page (TWK_EMAIL_LIST, each
    // row from the token's options, else a table row of cells: the check
    // box, importance, sensitivity, attachment, state with its flag link,
    // sender, reply, forward, subject, date, size and recipient; without
    // rows, and without options, one row saying kEmptyFolder, or kNoneFound
    // for a search), the
    // heading cells over the built-in row's (TWK_EMAIL_LIST_HEADINGS),
    // TWK_EMAILLISTHEADSORT, the paging links while there are rows
    // (TWK_EMAIL_LIST_CONTROLS), the folder heading,
    // the folder choice lists (TWK_FOLDERLIST, TWK_FOLDERLISTALL), texts
    // for rights the user lacks in a shared folder (TWK_ACLRIGHT!<letter>),
    // the search tokens and the size bar; kNoFolder without a folder the user may read. 1, or
    // 0 when the template cannot be read.
    int Render(CWebSession* session, CHTTPRequest* request, CStr& out) override;

    // The rows of the current folder (or of the search results) in the
    // order shown, all of them; empty without a readable folder.
    std::vector<Row> ListRows(CWebSession* session);

    // Rows per page: the user setting "emlviewlistcount" when it is positive,
    // read for each request addressed to the list and for each render.
    int32_t pageSize = 20;
    int64_t offset = 0;
    int32_t sortKey = kSortDate;

private:
    CWebMailPage& MailPage() const;
    CUserMailbox* UserMailbox(const CUserRecord& user);
    // pageSize from the session user's setting.
    void ReadPageSize(CWebSession* session);
    // HandleRequest's steps; each answers whether what the list shows
    // changed.
    // A current folder other than the one shown: shown from its first page,
    // by date.
    bool FollowCurrentFolder(CWebSession* session);
    // A search text or place other than the last: the results cleared, the
    // search run again from the first page.
    bool TakeSearch(CWebSession* session, CHTTPRequest* request);
    // "sf": the folder prm (URL-encoded) made current when the user may
    // read it, shown from its first page by date.
    bool ChooseFolder(CWebSession* session, const std::string& prm);
    // "batch": the offset moved to the "next", "prev", "start" or "end" page.
    bool TurnPage(CWebSession* session, const std::string& prm);
    // "srt": sorted by the column prm names, reversed when it already is.
    bool SortByColumn(const std::string& prm);
    // "se" and "eml": the row actions HandleRequest lists, those that change
    // the mailbox only with the session's form token.
    bool HandleRowAction(CWebSession* session, CHTTPRequest* request, const std::string& prm);
    // Flags (or unflags) the message of row id uid of the current folder.
    bool FlagRow(CWebSession* session, bool flag, const std::string& uid);
    // Shows the row after (next) or before the shown one in the order
    // listed, the page following it.
    bool StepShownRow(CWebSession* session, bool next);
    // rest: [ "purge" ] row ids (digits, "," and ":") "to" and a folder; the
    // rows moved there (with "purge", then removed from their source).
    bool MoveListedRows(CWebSession* session, std::string rest);
    // The current folder opened with right (its shared flag in *shared), or null.
    CMailFolderStore* CurrentFolder(CWebSession* session, char right, CMailboxLease* lease, bool* shared);
    // The folder of a row: the current one, or the mailbox's folder of index.
    CMailFolderStore* RowFolder(CUserMailbox& box, CMailFolderStore* current, int32_t folderIndex);
    // Runs the last search into results; false when it does not compile.
    bool Search(CWebSession* session);
    Row ReadRow(CMailFolderStore& source, int32_t seq, int32_t folderIndex);
    // Marks deleted, undeletes, or copies (moving: then marks deleted;
    // with purge then removes) the rows.
    int32_t ApplyToRows(CWebSession* session, const std::string& act, const std::vector<std::string>& ids,
                        const std::string& target, bool purge = false);
    // The senders of the rows into the user's address book, which is saved.
    void AddToAddressBook(CWebSession* session, const std::vector<std::string>& ids);
    // The folders a choice list offers: the mailbox's, with shared the
    // shared ones too.
    std::vector<std::string> FolderChoices(CWebSession* session, bool shared);
    void WriteRow(const Row& row, int64_t number, const CSZList* options, CStr& out) const;
    // The session's message view, or null.
    static CWebMailEmailView* View(CWebSession* session);
    // Shows the row of id in the session's view (selecting its folder first
    // when it is another one); false when there is no such row.
    bool ShowRow(CWebSession* session, const std::string& id);

    std::string shownFolder;
    std::string shownRow;  // the id of the row shown in the view; "" none
    bool sentFolder = false;  // the current folder is the sent folder: rows show the recipient as sender
    std::string searchText;
    std::string searchWhere;
    bool searched = false;
    std::vector<std::pair<int32_t, int32_t>> results;  // (folder index, sequence number)
};
