/*
 * Builds a job's operations and takes in the server's untagged answers to them. The Add methods
 * append operations whose small step numbers count from their own place, so a sequence such as the
 * download loop runs by jumps. Received text goes to ParseFolderList, ParseUntagged and
 * ParseUIDLine; the first two report how much they consumed, gather results in folders and
 * headers, and tell the manager when there is one. StoreFetchedMessage writes a fetched message to
 * disk.
 */
#include "retrieval/imap_job.h"

#include "foundation/files/folders.h"
#include "foundation/files/stream.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/string_trim.h"
#include "message/email.h"
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/imap_caps.h"
#include "retrieval/imap_grammar.h"
#include "retrieval/imap_list_parser.h"
#include "retrieval/imap_quote.h"
#include "retrieval/imap_scanner.h"
#include "retrieval/retrieval_result.h"

#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

std::unique_ptr<CEmlOp> MakeOp(int32_t verb, int32_t onSuccess, int32_t onFailure, int32_t subCommand,
                               int32_t value, int32_t notify, const char* text1 = nullptr,
                               const char* text2 = nullptr, const char* text3 = nullptr)
{
    auto op = std::make_unique<CEmlOp>(verb, onSuccess, onFailure, subCommand, value, text1, text2, text3);
    op->notify = notify;
    return op;
}

void AppendXMLText(CStr* out, const char* text)
{
    if (text && *text)
        out->AppendEscaped(static_cast<int32_t>(std::strlen(text)), text, kEscapeXmlFromUtf8);
}

// Whether an untagged line ("* ") starts at position: the parsers stop
// before a tagged answer or a continuation, which the session reads.
bool IsUntaggedAt(std::string_view text, size_t position)
{
    return text.size() >= position + 2 && text[position] == '*' && text[position + 1] == ' ';
}

bool FolderExists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

CIMAPJob::CIMAPJob(CEmailProtClientManager* owner, const char* account, const char* job, time_t now)
    : CEmlJob(owner, account, job, now)
{
    protocol = kProtocol;
}

CIMAPJob::~CIMAPJob() = default;

// Queues no SELECT when the last one queued named the same folder. The CAPABILITY put in front
// while caps is unknown doesn't upset the callers' steps, which are counted from the SELECT
// onward.
void CIMAPJob::AddSelectOp(const char* folder, int32_t notify, int32_t onSuccess, int32_t onFailure,
                           int32_t subCommand, int32_t value)
{
    if (!caps) {
        bool asked = false;
        for (int32_t i = 0; i < OpCount() && !asked; ++i)
            asked = GetOp(i)->verb == kIMAPCapability;
        if (!asked)
            AddOp(MakeOp(kIMAPCapability, 1, kStepToLastOp, 0, 0, kEmlOpNotifyNone));
    }
    const char* name = folder ? folder : "";
    // An empty name is never taken as a repeat, as lastSelect then has no length; the comparison
    // is exact as to case.
    if (lastSelect.length > 0 && std::strcmp(lastSelect.data, name) == 0)
        return;
    lastSelect.Set(static_cast<int32_t>(std::strlen(name)), name);
    AddOp(MakeOp(kIMAPSelect, onSuccess, onFailure, subCommand, value, notify, name));
}

// LSUB goes first because ParseFolderList tells the manager on the final pass of the LIST; by then
// the folders of both answers are merged in one list.
void CIMAPJob::AddListFoldersOps(bool withLSUB, const char* command, const char* pattern, int32_t notify)
{
    if (withLSUB)
        AddOp(MakeOp(kIMAPLsub, 1, kStepToLastOp, 0, 0, kEmlOpNotifyConfirm, "LSUB", pattern));
    AddOp(MakeOp(kIMAPList, 1, kStepToLastOp, 0, 0, notify, command, pattern));
}

void CIMAPJob::AddDownloadOps(const char* folder, const char* localFolder, int32_t remove, bool fetchFlags,
                              bool fetchDate)
{
    if (localFolder && *localFolder && !FolderExists(localFolder))
        CreateDirectoryTree(localFolder, 0700);
    // With remove set d is 1 and the places are SELECT 0, UID listing 1, body fetch 2, STORE 3,
    // enumeration 4, EXPUNGE 5. The failure steps all lead to the enumeration: 3 + 1 from the
    // SELECT, 2 + 1 from the listing, 1 + 1 from the fetch. With d at 0 the enumeration stands at
    // 3 and there is no EXPUNGE. Adding or dropping an operation here means recounting these
    // steps.
    const int32_t d = remove > 0 ? 1 : 0;
    AddSelectOp(folder, kEmlOpNotifyNone, 1, 3 + d, 0, remove);
    AddOp(MakeOp(kIMAPUid, 1, 2 + d, kIMAPFetch, remove, kEmlOpNotifyNone, "1:* FLAGS", kUIDListGet));
    std::string items = "(";
    if (fetchFlags)
        items += "FLAGS ";
    if (fetchDate)
        items += "INTERNALDATE ";
    items += "BODY[])";
    AddOp(MakeOp(kIMAPUid, 1, 1 + d, kIMAPFetch, remove, kEmlOpNotifyConfirm, items.c_str(), kUIDListEntry,
                 localFolder));
    if (remove > 0)
        AddOp(MakeOp(kIMAPUid, 1, 1, kIMAPStore, remove, kEmlOpNotifyNone, "+FLAGS.SILENT (\\Deleted)",
                     kUIDListEntry));
    // Success means another entry is to be fetched: 4 - 2 or 3 - 1 leads back to the body fetch at
    // 2. Failure ends the loop and steps on by one, to the EXPUNGE if there is one.
    AddOp(MakeOp(kIMAPEnumerateMail, remove > 0 ? -2 : -1, 1, 0, 0, kEmlOpNotifyNone));
    if (remove > 0)
        AddOp(MakeOp(kIMAPExpunge, 1, 1, 0, 0, kEmlOpNotifyNone));
}

void CIMAPJob::AddAppendOp(const char* folder, const char* flags, const char* date, int64_t size,
                           std::unique_ptr<CStream> stream, int32_t notify)
{
    const std::string flagList = flags ? AppendFlagsOf(flags) : std::string();
    const std::string flagText = flagList.empty() ? std::string() : "(" + flagList + ")";
    // Quotation marks already around the date come off first, so that QuoteString doesn't enclose
    // a second pair.
    const std::string dateText = date && IsIMAPDateTime(date) ? QuoteString(WithoutQuotes(date)) : std::string();
    auto op = MakeOp(kIMAPAppend, 1, 1, static_cast<int32_t>(size), 0, notify, folder ? folder : "INBOX",
                     flagText.c_str(), dateText.c_str());
    op->stream = std::move(stream);
    AddOp(std::move(op));
}

void CIMAPJob::AddIdleOps(const char* folder, int32_t notify)
{
    // Falls back to the selected folder, then to INBOX; this is settled when the operations are
    // queued, not when they run.
    const char* target = folder ? folder : selectedFolder.length > 0 ? selectedFolder.data : "INBOX";
    AddSelectOp(target, kEmlOpNotifyNone, 1, kStepToLastOp, 0, 0);
    AddOp(MakeOp(kIMAPIdle, 1, kStepToLastOp, 0, 0, notify));
    AddOp(MakeOp(kIMAPIdleEnd, 1, kStepToLastOp, 0, 0, kEmlOpNotifyNone));
}

void CIMAPJob::AddLogoutOp() { AddOp(MakeOp(kIMAPLogout, 37, 37, 0, 0, kEmlOpNotifyDone)); }

bool CIMAPJob::IsIdleCurrent() const
{
    const CEmlOp* op = GetCurrentOp();
    return op && op->verb == kIMAPIdle;
}

bool CIMAPJob::IdlesAhead() const
{
    for (int32_t i = currentOp < 0 ? 0 : currentOp; i < OpCount(); ++i)
        if (GetOp(i)->verb == kIMAPIdle)
            return true;
    return false;
}

// Makes room for new work in place of the next IDLE. During an IDLE the whole list goes; otherwise
// the operations before the first IDLE ahead stay, and it is removed with what follows. With no
// IDLE ahead the list is unchanged.
void CIMAPJob::ResetForNextWork()
{
    if (IsIdleCurrent()) {
        ClearOps();
        return;
    }
    for (int32_t i = currentOp < 0 ? 0 : currentOp; i < OpCount(); ++i) {
        if (GetOp(i)->verb != kIMAPIdle)
            continue;
        // Removed from the end, so the index i and the current operation before it stay valid.
        while (OpCount() > i)
            RemoveOp(OpCount() - 1);
        return;
    }
}

// Answers the number of characters the session may drop. A line that ReadLine cannot complete ends
// the loop; an untagged line that is no folder line is passed over but counts as consumed.
size_t CIMAPJob::ParseFolderList(std::string_view text, bool isList, bool final)
{
    CIMAPScanner scanner(text);
    std::vector<std::string_view> tokens;
    std::string name;
    while (IsUntaggedAt(text, scanner.Cursor()) && scanner.ReadLine(tokens) == 1) {
        int32_t flags = 0;
        if (!ParseListLine(tokens, name, flags))
            continue;
        if (!folders)
            folders = std::make_unique<CEmailFolderList>();
        folders->Add(name.c_str(), flags);
    }
    if (final && isList && manager) {
        // The manager is told even when no folder came, then with null. An answer of 0 empties the
        // list; any other keeps it in the job.
        if (manager->OnFolderList(accountId.data, jobId.data, folders.get(), true) == 0 && folders)
            folders->Clear();
    }
    return scanner.Cursor();
}

void CIMAPJob::TellHeaders(bool final, int& answer)
{
    if (!manager || !headers)
        return;
    const char* folder = GetFolder();
    const int told = manager->OnHeadersOfFolder(accountId.data, jobId.data, folder ? folder : "INBOX",
                                                headers.get(), final);
    // The headers stay after 0, kEmlJobOutOfTime and kEmlKeepHeaders, so a later call passes them
    // again together with newer ones; any other answer drops them.
    if (told != 0 && told != kEmlJobOutOfTime && told != kEmlKeepHeaders)
        headers.reset();
    if (told == kEmlNoManager)
        answer = kEmlNoManager;
}

int CIMAPJob::ParseUntagged(std::string_view text, bool final, size_t& consumed)
{
    consumed = 0;
    int answer = 0;
    const CEmlOp* op = GetCurrentOp();
    // A FETCH of BODY[] is left alone with consumed at 0, because StartMessageLiteral needs its
    // text whole in the buffer.
    if (op && op->verb == kIMAPUid && op->subCommand == kIMAPFetch && op->text1) {
        const std::string& items = *op->text1;
        for (size_t i = 0; i + 6 <= items.size(); ++i)
            if (strncasecmp(items.c_str() + i, "BODY[]", 6) == 0)
                return 0;
    }
    CIMAPScanner scanner(text);
    std::vector<std::string_view> tokens;
    IMAPFolderCounts counts;
    std::vector<IMAPFetchItems> fetched;
    while (IsUntaggedAt(text, scanner.Cursor()) && scanner.ReadLine(tokens) == 1)
        ParseUntaggedLine(tokens, counts, &fetched);
    consumed = scanner.Cursor();
    if (counts.AnyCount() && manager) {
        const char* folder = GetFolder();
        // A negative unseen count stands for none given, so the recent count takes its place.
        manager->OnFolderStatus(accountId.data, jobId.data, folder ? folder : "INBOX", counts.exists,
                                counts.unseen >= 0 ? counts.unseen : counts.recent, counts.uidValidity);
    }
    if (!fetched.empty()) {
        if (!headers)
            headers = std::make_unique<std::vector<IMAPFetchItems>>();
        // Past kMaxHeaderLists further items are dropped, which bounds the memory a long listing
        // can take.
        for (IMAPFetchItems& items : fetched)
            if (headers->size() < kMaxHeaderLists)
                headers->push_back(std::move(items));
        TellHeaders(final, answer);
    } else if (final && headers && !headers->empty()) {
        // On the last pass, headers kept from earlier passes are told even if this text brought
        // none.
        TellHeaders(final, answer);
    }
    return answer;
}

// AppendXMLText escapes the texts that come from the server. Capabilities and header items have
// commas between them, while each folder name is followed by one.
void CIMAPJob::WriteXML(CStr* out, bool withOps)
{
    if (!out)
        return;
    WriteXMLStart(out, "<job type=\"imap\" ");
    out->AppendChar('>');
    if (withOps)
        WriteOpsXML(out);
    if (selectedFolder.length > 0) {
        out->AppendSz("<select>");
        AppendXMLText(out, selectedFolder.data);
        out->AppendSz("</select>");
    }
    if (caps) {
        out->AppendSz("<caps>");
        for (int32_t i = 0; i < caps->count; ++i) {
            if (i > 0)
                out->AppendChar(',');
            AppendXMLText(out, caps->GetItem(i));
        }
        out->AppendSz("</caps>");
    }
    if (folders) {
        out->AppendSz("<folders>");
        for (int32_t i = 0; i < folders->Count(); ++i) {
            AppendXMLText(out, folders->At(i)->name.data);
            out->AppendChar(',');
        }
        out->AppendSz("</folders>");
    }
    if (headers) {
        out->AppendSz("<headers>");
        for (const IMAPFetchItems& items : *headers) {
            for (size_t i = 0; i < items.size(); ++i) {
                if (i > 0)
                    out->AppendChar(',');
                AppendXMLText(out, items[i].c_str());
            }
            out->AppendChar('\n');
        }
        out->AppendSz("</headers>");
    }
    out->AppendSz("</job>\n");
}

void CIMAPJob::AppendDebugText(CStr* out, bool withOps)
{
    if (!out)
        return;
    CEmlJob::AppendDebugText(out, withOps);
    for (int32_t i = 0; folders && i < folders->Count(); ++i) {
        out->AppendSz(folders->At(i)->name.data ? folders->At(i)->name.data : "");
        out->AppendChar(',');
    }
    if (headers) {
        for (const IMAPFetchItems& items : *headers) {
            for (size_t i = 0; i < items.size(); ++i) {
                if (i > 0)
                    out->AppendChar(',');
                out->AppendSz(items[i].c_str());
            }
            out->AppendChar('\n');
        }
    }
}

bool CIMAPJob::StoreFetchedMessage(const CEmlOp& op, const CEmlUIDMsg& entry, std::unique_ptr<CStream>& stream,
                                   const char* flags, const char* date, bool messageFile)
{
    if (!stream || !op.text3 || op.text3->empty())
        return false;
    CStr folder(op.text3->c_str());
    AddTrailingBackslash(folder);
    auto email = std::make_unique<CEmail>();
    int attached;
    if (messageFile) {
        attached = email->AttachStream(stream);
    } else {
        stream->Seek(0);
        attached = email->AttachSource(stream, -1);
    }
    // Emptied on success and failure alike, so the caller can't read the message from stream
    // again.
    stream.reset();
    if (attached != kEmailOk)
        return false;
    const std::string flagList = flags ? AppendFlagsOf(flags) : std::string();
    if (!flagList.empty())
        email->SetHeader("X-TWK-IMAPFlags:", flagList.c_str());
    if (date && IsIMAPDateTime(date))
        email->SetHeader("X-TWK-IMAPDate:", std::string(WithoutQuotes(date)).c_str());
    const char* subjectText = email->subjectField.GetText("UTF-8");
    std::string subject(TrimmedView(subjectText ? subjectText : ""));
    if (subject.size() > 100)
        subject.resize(100);
    if (subject.empty())
        subject = "IMAPMSG";
    // The UID keeps messages with the same subject apart: Hello with UID 42 becomes Hello_42.eml.
    // The extension is added after the name is sanitized.
    CStr name((subject + "_" + entry.UID()).c_str());
    name.SanitizeFileName(0, 0);
    name.AppendSz(".eml");
    CStr path(folder.data);
    path.AppendSz(name.data);
    return email->SaveAs(path.data) == 1;
}

// Answers true only for a line with FLAGS, a positive UID and no \Deleted flag, so messages
// already marked for removal stay out of the list. The line * 5 FETCH (UID 812 FLAGS (\Seen))
// gives an entry with number 5 and UID 812; entry is null on every false answer.
bool CIMAPJob::ParseUIDLine(const std::string& line, const char* folder, std::unique_ptr<CEmlUIDMsg>& entry)
{
    entry.reset();
    if (line.compare(0, 2, "* ") != 0 || line.find("FETCH (") == std::string::npos)
        return false;
    CIMAPScanner scanner(line);
    std::string_view star, number, keyword, list;
    // The first three tokens must be followed by more; the item list may also be the line's last
    // token.
    if (scanner.NextToken(star) != kIMAPTokenMore || scanner.NextToken(number) != kIMAPTokenMore ||
        scanner.NextToken(keyword) != kIMAPTokenMore || scanner.NextToken(list) < kIMAPTokenMore)
        return false;
    IMAPFetchItems items;
    if (ParseIMAPNumber(number) < 0 || !SplitFetchItems(list, items))
        return false;
    std::string uid;
    bool hasFlags = false;
    bool deleted = false;
    // Items come as name and value in turn; testing i + 1 keeps an odd last name from reading past
    // the end.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        if (strcasecmp(items[i].c_str(), "UID") == 0 && ParseIMAPNumber(items[i + 1]) > 0) {
            uid = items[i + 1];
        } else if (strcasecmp(items[i].c_str(), "FLAGS") == 0) {
            hasFlags = true;
            std::string_view flagList = items[i + 1];
            CIMAPScanner flagScanner(flagList.size() >= 2 ? flagList.substr(1, flagList.size() - 2) : flagList);
            std::string_view flag;
            while (flagScanner.NextToken(flag) >= kIMAPTokenMore)
                deleted = deleted || (flag.size() == 8 && strncasecmp(flag.data(), "\\Deleted", 8) == 0);
        }
    }
    if (!hasFlags || deleted || uid.empty())
        return false;
    entry = std::make_unique<CEmlUIDMsg>(folder ? folder : "", std::string(number), uid);
    return true;
}
