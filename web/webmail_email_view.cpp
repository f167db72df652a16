// The webmail message view and compose form.
#include "web/webmail_email_view.h"

#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "core/service/template.h"
#include "core/service/template_sections.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "foundation/codecs/encoded_word.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/mem_stream.h"
#include "foundation/text/markup_escape.h"
#include "foundation/time/date_parse.h"
#include "foundation/time/date_time.h"
#include "message/mail_address.h"
#include "message/email.h"
#include "message/email_address.h"
#include "message/mime_content_type.h"
#include "message/mime_writer.h"
#include "message/store_email.h"
#include "message/text_to_utf8.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "mailcore/pipeline/email_processor.h"
#include "storage/storage_result.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/folder_message.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/mailfolder/mailfolder_result.h"
#include "users/user_record.h"
#include "web/webmail_address_book.h"
#include "web/webmail_message.h"
#include "web/webmail_page.h"
#include "web/webmail_reply_text.h"
#include "webbase/email_body_html.h"
#include "webbase/shown_date.h"
#include "webbase/download_name.h"
#include "webbase/email_header_html.h"
#include "webbase/file_data_source.h"
#include "webbase/form_token.h"
#include "webbase/http_interface.h"
#include "webbase/page_tokens.h"

#include "foundation/text/string_trim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <strings.h>

namespace {

// The template's sections: each kept while its condition holds of the
// component, else skipped up to its end token.
enum SectionShown { kShownHTML, kShownText, kShownView, kShownEdit, kShownAny, kShownCc };
struct ViewSection {
    const char* start;
    const char* end;
    SectionShown when;
};
// Several conditions can hold at once, so sections may nest or overlap in the template. A viewed
// message with htmlView set keeps the HTML, VIEW and SELECTEDEMAIL sections and skips TEXT and
// EDIT; the compose form keeps only EDIT and SELECTEDEMAIL.
constexpr ViewSection kViewSections[] = {
    {"TWK_EMAIL_VIEW_HTML", "TWK_EMAIL_VIEW_HTML_END", kShownHTML},
    {"TWK_EMAIL_VIEW_TEXT", "TWK_EMAIL_VIEW_TEXT_END", kShownText},
    {"TWK_EMAIL_VIEW", "TWK_EMAIL_VIEW_END", kShownView},
    {"TWK_EMAIL_EDIT", "TWK_EMAIL_EDIT_END", kShownEdit},
    {"TWK_SELECTEDEMAILSTART", "TWK_SELECTEDEMAILEND", kShownAny},
    // The Cc row of a viewed message that has a Cc.
    {"TWK_EMAIL_CC", "TWK_EMAIL_CC_END", kShownCc},
};

// The header tokens of the view and the headers they show.
struct HeaderToken {
    const char* token;
    const char* header;
    bool addresses;
};
// These are the read-only forms of the headers. While a message is being composed,
// ExpandComposeToken answers the same three names first with input fields, so ExpandToken gets to
// this table only outside the compose form.
constexpr HeaderToken kHeaderTokens[] = {
    {"TWK_EMAIL_HEADER_FROM", "From:", true},
    {"TWK_EMAIL_HEADER_TO", "To:", true},
    {"TWK_EMAIL_HEADER_CC", "Cc:", true},
};

// The choices of the compose form's importance and sensitivity, which are
// also the labels of the view's priority and sensitivity icons (in the
// order of their label indexes); the last is the one of a plain message.
constexpr const char* kImportanceChoices[] = {"High", "Low", "Normal"};
// ChoiceIndex returns positions in these two tables, so reordering or inserting a label means
// changing its numbers as well. The labels are also the values the form posts, because the options
// are written without a value attribute.
constexpr const char* kSensitivityChoices[] = {"Company-confidential", "Private", "Personal", "Normal"};

// The counters of the view, kept by the statistics manager.
constexpr const char* kSentCounter = "EmailWebMailSent";
// Counted in Shown when a message is loaded from its folder, so drawing the same cached message
// again adds nothing.
constexpr const char* kReadCounter = "EmailWebMailRead";
// Counted for an attachment that is downloaded and for one shown inline, but not for the download
// of a whole message ("dl").
constexpr const char* kAttachCounter = "EmailWebMailAttach";

// The compose modes an "eml" action opens.
struct ComposeAction {
    const char* prm;
    CWebMailEmailView::Mode mode;
};
constexpr ComposeAction kComposeActions[] = {
    {"new", CWebMailEmailView::kNew},
    {"rply", CWebMailEmailView::kReply},
    {"rplyall", CWebMailEmailView::kReplyAll},
    {"fwd", CWebMailEmailView::kForward},
};

// A form field of request, else its query item, URL-decoded once; "" when
// absent.
std::string ViewField(CHTTPRequest* request, const char* name)
{
    const int length = static_cast<int>(std::strlen(name));
    const char* value = request->GetFormField(length, name, 1);
    // Only a null form field falls through to the query item.
    if (!value)
        value = request->GetParam(length, name, 1);
    return value ? value : "";
}

// A UID as the requests carry it: decimal digits only, else 0.
uint32_t ParseUid(const std::string& text)
{
    // Nine digits at most keep the value at or below 999999999, which fits 32 bits, so the
    // conversion cannot overflow. Empty text, a sign, a space or a tenth digit gives 0, which the
    // whole component reads as "no message".
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return 0;
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// The whole file at path; "" when it cannot be read.
std::string FileBytes(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that did not open leaves the stream failed, so the iterator range is empty and the
    // result is "".
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// An e-mail over raw, a message's text.
std::unique_ptr<CEmail> EmailOfText(const std::string& raw)
{
    auto text = std::make_unique<CMemStream>();
    text->buffer.Set(static_cast<int32_t>(raw.size()), raw.data());
    std::unique_ptr<CStream> stream = std::move(text);
    auto email = std::make_unique<CEmail>();
    email->AttachSource(stream, -1);
    return email;
}

// Whether the session's current folder is box's drafts folder.
bool InDraftsFolder(CUserMailbox* box, CWebSession* session)
{
    // Without a mailbox or a drafts folder the answer is false, and the message is then treated as
    // an ordinary one. Folder names are compared without regard to case.
    CMailFolderStore* drafts = box ? box->GetDraftsFolder() : nullptr;
    return drafts && strcasecmp(drafts->GetName().c_str(), CWebMailPage::CurrentFolder(session).c_str()) == 0;
}

// Marks the end of a body written before an attachment area, so that the
// area's own text can be told from the body's.
constexpr std::string_view kAreaMark = "\x01wmev-area\x01";

// The current local date and time with its zone, as a Date: header has it.
std::string DateNow()
{
    const CDateTime now(static_cast<int64_t>(std::time(nullptr)), 1);
    CStr text;
    now.FormatDate(text);
    text.AppendSz(" ");
    now.FormatTime(text, 1);
    return text.data ? text.data : "";
}

// The index in kImportanceChoices (importance) or kSensitivityChoices of
// what original carries; the last one without an original.
int32_t ChoiceIndex(CEmail* original, bool importance)
{
    if (importance) {
        // Priority 1 gives index 0 (High), -1 gives 1 (Low), and 0 or another value gives 2
        // (Normal).
        const int level = original ? original->GetPriority() : 0;
        return level == 1 ? 0 : level == -1 ? 1 : 2;
    }
    // The levels run opposite to the table: 3 is Company-confidential (0), 2 is Private (1), 1 is
    // Personal (2), and the rest are Normal (3).
    const int level = original ? original->GetSensitivity() : 0;
    return level == 3 ? 0 : level == 2 ? 1 : level == 1 ? 2 : 3;
}

// A Date: header value (null: nothing) as AppendShownDate shows it, the
// header's own text kept escaped in a comment after it; the text alone
// when it is no date.
void WriteDateHTML(const char* value, CStr& out)
{
    if (!value)
        return;
    const int64_t when = ParseDateString(value);
    // A result of zero or less counts as no date, and the header's own text is shown instead. The
    // hidden copy below is written in both cases, so text that is no date appears once visibly and
    // once in the comment.
    if (when > 0) {
        AppendShownDate(out, when);
    } else {
        WriteHeaderText(value, out);
    }
    out.AppendSz("<!--(");
    WriteHeaderText(value, out);
    out.AppendSz(")-->");
}

}  // namespace

CWebMailEmailView::CWebMailEmailView(CWebMailPage* owner, std::string templatePath)
    : CMailWebPage(owner, kName, std::move(templatePath))
{
    useCache = false;
    for (const char* counter : {kSentCounter, kReadCounter, kAttachCounter})
        Counter(counter);
}

CWebMailEmailView::~CWebMailEmailView() = default;

CWebMailPage& CWebMailEmailView::MailPage() const
{
    // The cast is unchecked; it holds because the constructor accepts nothing but a CWebMailPage
    // as owner.
    return *static_cast<CWebMailPage*>(Owner());
}

CStatistic* CWebMailEmailView::Counter(const char* name) const
{
    // Stays null when the page has no statistics manager, and Count then does nothing, so callers
    // need not check.
    CStatistic* counter = nullptr;
    if (CStatistics* manager = MailPage().Statistics())
        manager->GetStat(kStatAudit, name, &counter);
    return counter;
}

void CWebMailEmailView::Count(const char* name) const
{
    if (CStatistic* counter = Counter(name))
        counter->Add(1);
}

// The addresses the user may send from: the primary one and the aliases without wildcards, since a
// pattern such as "*" names no single sender. Compose accepts a From only out of this list, and
// the compose form offers the same list, so both must keep using this method.
std::vector<std::string> CWebMailEmailView::UserAddresses(CUserRecord& user)
{
    std::vector<std::string> addresses;
    const char* primary = user.GetSetting("e");
    if (primary && *primary)
        addresses.emplace_back(primary);
    if (const std::vector<std::string>* aliases = user.GetAliases(0))
        for (const std::string& alias : *aliases)
            if (!alias.empty() && alias.find_first_of("*?") == std::string::npos)
                addresses.push_back(alias);
    // std::unique drops only neighbouring duplicates, so the sort must come first and use the same
    // case-blind comparison. Of two spellings that differ only in case, one survives, and which
    // one is not fixed.
    std::sort(addresses.begin(), addresses.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    addresses.erase(std::unique(addresses.begin(), addresses.end(),
                                [](const std::string& a, const std::string& b) {
                                    return strcasecmp(a.c_str(), b.c_str()) == 0;
                                }),
                    addresses.end());
    return addresses;
}

// Opens the session's current folder if the user holds the given ACL right there, else answers
// null. Callers pass the letter their action needs: 'r' to load a message, 't' to delete or move
// it away, 'w' to set the answered flag. Null also covers a session without a user, a user without
// an address and a mailbox that does not open.
CMailFolderStore* CWebMailEmailView::Folder(CWebSession* session, char right)
{
    if (!session || !session->HasUser())
        return nullptr;
    // The user record is looked up once per login, and its name and address are kept in owner.
    // When the lookup fails, owner is left as it was, so the next call tries again.
    if (owner.login != session->user.data) {
        std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
        const char* address = user ? user->GetSetting("e") : nullptr;
        if (!address || !*address)
            return nullptr;
        owner = {session->user.data, user->GetName(), address};
    }
    CUserMailbox* box = MailPage().MailRoot().OpenMailbox(owner.address);
    if (!box)
        return nullptr;
    // The member lease outlasts this call and is replaced only when another mailbox was opened, so
    // repeated calls for one user keep the same lease.
    if (mailbox.GetMailbox() != box)
        mailbox.Acquire(CWebMailPage::kLeaseName, box);
    std::string path = CWebMailPage::CurrentFolder(session);
    // A session that has not chosen a folder yet works on the mailbox's default folder.
    if (path.empty())
        path = box->GetDefaultFolderName();
    bool shared = false;
    CMailboxLease held;
    return MailPage().OpenFolderByPath(box, path, &held, owner.name, right, &shared);
}

// Loads the selected message once and hands out the cached object until the folder or the UID
// changes. A load from the folder also marks the message seen and counts it as read, so call this
// only when the message is really being presented. The object stays owned by the component; a
// later call for another message destroys it.
CEmail* CWebMailEmailView::Shown(CWebSession* session)
{
    // The same UID names another message in another folder.
    const std::string key = CWebMailPage::CurrentFolder(session) + '\n' + uid;
    // Both parts are tested: after a failed load the key matches but email is null, so the next
    // call tries the folder again instead of remembering the failure.
    if (email && loadedUid == key)
        return email.get();
    email.reset();
    loadedUid = key;
    CMailFolderStore* store = ParseUid(uid) ? Folder(session, 'r') : nullptr;
    std::unique_ptr<CMessageCacheEntry> first;
    if (!store || store->Messages().GetEntryByUID(ParseUid(uid), first) != kFolderOk || !first)
        return nullptr;
    email = store->Messages().LoadEmail(*first, nullptr);
    if (email) {
        store->Flags().MarkSeenByUID(ParseUid(uid));
        Count(kReadCounter);
    }
    return email.get();
}

// The message the compose form works from. A copy made by Save or Upload comes first, because it
// holds the latest form contents; otherwise it is the selected message that is answered, forwarded
// or edited. A new message has none, even while a UID is still selected.
CEmail* CWebMailEmailView::Current(CWebSession* session)
{
    if (composed)
        return composed.get();
    return mode != kNew && ParseUid(uid) ? Shown(session) : nullptr;
}

// Puts the component back to showing nothing, but deliberately leaves uid, draft and email alone:
// OpenCompose needs uid to find the original, and Send still has to settle the draft. Callers that
// are finished with the message clear those themselves.
void CWebMailEmailView::Close()
{
    shown = false;
    viewedAttachment = -1;
    mode = kView;
    answered = -1;
    composeError = kComposeOk;
    composed.reset();
    composeCopy = -1;
}

// Removes the stored draft this form came from, if there is one. The message is taken out of the
// folder only after it was successfully marked deleted. Afterwards draft is 0 whether or not that
// worked, so a second call does nothing.
void CWebMailEmailView::RemoveDraft(CUserRecord& user)
{
    CUserMailbox* box = draft ? MailPage().OpenMailbox(user) : nullptr;
    if (CMailFolderStore* drafts = box ? box->GetDraftsFolder() : nullptr)
        if (drafts->Flags().MarkDeleted(draft) == kFolderOk)
            drafts->Messages().RemoveMessage(draft);
    draft = 0;
}

// Selects a message by UID in the session's current folder, so a caller switching folders must do
// that first. Text that is no UID clears the selection. A message in the drafts folder opens in
// the compose form, and its UID goes into draft so that saving or sending replaces it.
void CWebMailEmailView::SelectMessage(const std::string& messageUid, CWebSession* session)
{
    dirty = true;
    if (!ParseUid(messageUid)) {
        Close();
        draft = 0;
        uid.clear();
        return;
    }
    uid = messageUid;
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    const bool inDrafts = InDraftsFolder(user ? MailPage().OpenMailbox(*user) : nullptr, session);
    // Close resets mode and shown, so it has to run before they are set below.
    Close();
    mode = inDrafts ? kDraft : kView;
    draft = inDrafts ? ParseUid(messageUid) : 0;
    shown = true;
}

// Without a user record the settings of the previous read stay in force; htmlView is copied from
// them either way.
void CWebMailEmailView::ReadSettings(CWebSession* session)
{
    if (std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session))
        settings = WebMailUserSettings::Read(*user);
    htmlView = settings.htmlView;
}

// Opens the compose form on the selected message. Clearing draft first means that a draft edited
// before stays in its folder and is not replaced by what is written now.
void CWebMailEmailView::OpenCompose(Mode wanted)
{
    Close();
    draft = 0;
    mode = wanted;
    shown = true;
    // Remembers which message to flag as answered once the reply is sent: replying to UID 57
    // stores 57, while forwarding and new messages store -1.
    answered = (mode == kReply || mode == kReplyAll) && ParseUid(uid) ? static_cast<int64_t>(ParseUid(uid)) : -1;
    // A reply or forward without a selected message has nothing to quote, so it becomes a new
    // message.
    if (mode != kNew && !ParseUid(uid))
        mode = kNew;
}

// Carries out the action a request addresses to this component and returns 1 when it was taken up,
// 0 when it was ignored. Selecting, viewing an attachment and opening the form change just the
// component's state and need no form token; upload, send, save, delete and move do need it.
int CWebMailEmailView::HandleRequest(CWebSession* session, CHTTPRequest* request)
{
    if (!request || !IsActive(request))
        return 0;
    const std::string act = ViewField(request, "act");
    const std::string prm = ViewField(request, "prm");
    if (act == "se") {
        if (!ParseUid(prm))
            return 0;
        SelectMessage(prm, session);
        return 1;
    }
    if (act == "upload") {
        std::unique_ptr<CUserRecord> user = HasFormToken(session, request) ? MailPage().SessionUser(session) : nullptr;
        if (!user)
            return 0;
        // A failure is kept in composeError and 1 is still returned; the next rendering shows the
        // reason through TWK_EMAIL_COMPOSE_ERROR.
        composeError = Upload(session, request, *user);
        return 1;
    }
    if (act != "eml")
        return 0;
    if (prm.starts_with("viewatch")) {
        const std::string number = prm.substr(8);
        // The index follows the word directly, as in "viewatch3". ParseUid returns 0 both for "0"
        // and for bad text, so the first attachment has to be allowed by name.
        if (!shown || mode != kView || (!ParseUid(number) && number != "0"))
            return 0;
        viewedAttachment = static_cast<int32_t>(ParseUid(number));
        return 1;
    }
    for (const ComposeAction& action : kComposeActions)
        if (prm == action.prm) {
            OpenCompose(action.mode);
            return 1;
        }
    if ((prm != "send" && prm != "save" && prm != "del" && prm != "move") || !HasFormToken(session, request))
        return 0;
    std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
    if (!user)
        return 0;
    if (prm == "send") {
        composeError = Send(session, request, *user);
        return 1;
    }
    if (prm == "save") {
        composeError = Save(session, request, *user);
        return 1;
    }
    // Null when no message is shown or the user lacks the delete right. A move then fails, whereas
    // "del" marks nothing and simply closes the view.
    CMailFolderStore* store = shown && ParseUid(uid) ? Folder(session, 't') : nullptr;
    if (prm == "move") {
        const std::string target = URLDecoded(CWebMailPage::FormValue(request, "dlfolders"), 0);
        if (!store || target.empty() || !MoveShown(*user, *store, target))
            return 0;
    } else if (store) {
        store->Flags().MarkDeleted(ParseUid(uid));
    }
    // The message no longer belongs to this view, so the selection and the cached object go too;
    // otherwise the next rendering could show it again.
    Close();
    draft = 0;
    uid.clear();
    email.reset();
    return 1;
}

// Moves the shown message by copying it and then marking the original deleted. Each failure
// returns before the original is touched, so the message is never lost on the way. The original is
// only marked here, not removed from its folder.
bool CWebMailEmailView::MoveShown(CUserRecord& user, CMailFolderStore& from, const std::string& target)
{
    CUserMailbox* box = MailPage().OpenMailbox(user);
    CMailboxLease held;
    CMailFolderStore* into = box ? MailPage().OpenFolderByPath(box, target, &held, user.GetName(), 'i', nullptr)
                                 : nullptr;
    // Moving a message into the folder it is already in is refused, since it would merely leave a
    // second copy beside a deleted one.
    if (!into || into == &from)
        return false;
    const uint32_t moved = ParseUid(uid);
    if (from.Messages().CopyMessage(moved, into, false, false) != 0) {
        LogTo(MailPage().Server() ? MailPage().Server()->requestLog : nullptr, kLogWarning, kLogGeneral,
              "Could not move message %ld to folder %s", static_cast<long>(moved), target.c_str());
        return false;
    }
    // The target folder's map is saved before the original is marked, so the copy is recorded
    // first.
    into->SaveMapNow();
    from.Flags().MarkDeleted(moved);
    return true;
}

// Turns the posted form into a message; Save, Upload and Send all start here. The sender is the
// one thing that can be rejected, and it is checked before the rest is read. Recipients and
// subject are not judged here, because an unfinished draft may lack them; Send checks them itself.
CWebMailEmailView::ComposeError CWebMailEmailView::Compose(CWebSession* session, CHTTPRequest* request,
                                                            CUserRecord& user, WebMailMessage& message)
{
    message.from = ViewField(request, "frmfrom");
    const std::vector<std::string> own = UserAddresses(user);
    const auto sender = std::find_if(own.begin(), own.end(), [&](const std::string& address) {
        return strcasecmp(address.c_str(), message.from.c_str()) == 0;
    });
    if (sender == own.end())
        return kForeignSender;
    // The address is used as the account spells it, not as the form posted it.
    message.from = *sender;
    const char* display = user.GetSetting("d");
    message.displayName = display ? display : "";
    message.to = ViewField(request, "frmto");
    message.cc = ViewField(request, "frmcc");
    message.bcc = ViewField(request, "frmbcc");
    message.subject = ViewField(request, "frmsubj");
    message.content = ViewField(request, "frmcont");
    message.importance = ViewField(request, "frmimp");
    message.sensitivity = ViewField(request, "frmsens");
    // A file input left empty has no file name or no stored file and is skipped. The contents of
    // the others are read into memory.
    for (int i = 0; i < request->GetPartCount(); ++i)
        if (CHTTPUpload* upload = request->GetPart(i); upload && upload->fileName.length > 0 && upload->path.data)
            message.files.push_back({upload->fileName.data, upload->contentType.data ? upload->contentType.data : "",
                                     FileBytes(upload->path.data)});
    // Attachments of the original, or of the last compose copy, are taken over only if their box
    // was ticked. Files uploaded earlier travel the same way: Upload made them parts of the copy,
    // and each later post must tick them again to keep them.
    if (CEmail* current = Current(session)) {
        const std::vector<std::string> ticked = request->GetFormValues(7, "frmsend");
        for (const AreaAttachment& attachment : AreaAttachments(*current, *current))
            if (attachment.index >= 0 && std::find(ticked.begin(), ticked.end(), attachment.id) != ticked.end())
                message.parts.push_back(MimeText(*attachment.part));
    }
    // One generator per thread, seeded once, so concurrent requests need no lock. The ID joins the
    // time and a random number in hexadecimal, then "@" and the sender's domain; two messages
    // composed in the same second differ by the random part.
    static thread_local std::mt19937 random{std::random_device{}()};
    char messageId[96];
    std::snprintf(messageId, sizeof messageId, "%x.%x@%s", static_cast<unsigned>(std::time(nullptr)),
                  static_cast<unsigned>(random()), std::string(AddressDomainText(message.from)).c_str());
    message.messageId = messageId;
    message.date = DateNow();
    message.mailer = "quarn webmail";
    return kComposeOk;
}

// Stores the form as a draft and goes on editing the stored text. The new copy is added before the
// old draft is removed, so a failed save returns with the previous draft still in place.
CWebMailEmailView::ComposeError CWebMailEmailView::Save(CWebSession* session, CHTTPRequest* request,
                                                         CUserRecord& user)
{
    WebMailMessage message;
    if (const ComposeError error = Compose(session, request, user, message); error != kComposeOk)
        return error;
    // A draft has to carry its Bcc header, because the form fills its Bcc field from there when
    // the draft is opened again.
    message.keepBcc = true;
    SFolderMessage stored;
    stored.raw = ComposeWebMailMessage(message);
    stored.sender = message.from;
    CUserMailbox* box = MailPage().OpenMailbox(user);
    CMailFolderStore* drafts = box ? box->GetDraftsFolder() : nullptr;
    if (!drafts || drafts->Messages().AddEmailSimple(&stored, kMessageSeen | kMessageDraft, true, true) != kFolderOk)
        return kNotSaved;
    // Must be read directly after the add, before something else is added to the folder.
    const uint32_t saved = drafts->Index().GetLastAddedUID();
    // The draft shown from the drafts folder gives way to its new copy.
    const bool inDrafts = InDraftsFolder(box, session);
    // RemoveDraft works on the old UID in draft and then zeroes it, so the new one is assigned
    // afterwards. With draft 12 saved again as 15, message 12 goes and draft becomes 15.
    RemoveDraft(user);
    draft = saved;
    // When the drafts folder is the current one, the selection follows to the new copy, as the old
    // UID no longer exists there. For a reply written from another folder, uid keeps naming the
    // message being answered.
    if (inDrafts) {
        uid = std::to_string(saved);
        email.reset();
    }
    OpenComposeCopy(stored.raw);
    return kComposeOk;
}

// Takes the newly posted files into the message without storing it anywhere: the form is composed,
// read back as the compose copy, and its attachments appear in the list. The draft UID is
// untouched, so a later save still replaces the right draft.
CWebMailEmailView::ComposeError CWebMailEmailView::Upload(CWebSession* session, CHTTPRequest* request,
                                                           CUserRecord& user)
{
    WebMailMessage message;
    if (const ComposeError error = Compose(session, request, user, message); error != kComposeOk)
        return error;
    message.keepBcc = true;
    OpenComposeCopy(ComposeWebMailMessage(message));
    return kComposeOk;
}

// Makes raw the message the form is filled from. The mode becomes kDraft so that text, recipients
// and subject are shown as they were written, without quoting or prefixing them a second time. It
// does not call Close, so answered survives and a reply saved first still flags its original when
// sent.
void CWebMailEmailView::OpenComposeCopy(const std::string& raw)
{
    composed = EmailOfText(raw);
    // Numbers the copies 1, 2, 3 and so on until Close sets -1 again; Area passes the number on
    // with the attachment list.
    composeCopy = composeCopy < 0 ? 1 : composeCopy + 1;
    mode = kDraft;
    shown = true;
}

// Checks the form, files a copy in the sent folder, queues the message, flags the answered
// original and finally clears the form. The early returns leave the compose state open, so the
// user can correct the entry.
CWebMailEmailView::ComposeError CWebMailEmailView::Send(CWebSession* session, CHTTPRequest* request,
                                                         CUserRecord& user)
{
    WebMailMessage message;
    if (const ComposeError error = Compose(session, request, user, message); error != kComposeOk)
        return error;
    const std::vector<std::string> recipients = WebMailRecipients(message);
    if (recipients.empty())
        return kNoRecipient;
    // A subject of nothing but spaces, tabs or line ends counts as missing, as does an empty one.
    if (message.subject.find_first_not_of(" \t\r\n") == std::string::npos)
        return kNoSubject;
    const std::string raw = ComposeWebMailMessage(message);

    CUserMailbox* box = MailPage().OpenMailbox(user);
    const char* keepSent = user.GetSetting("emlsentitems");
    // The copy is kept by default: it is dropped only when the setting is present, not empty and
    // false. A user who never chose gets the copy.
    if (box && box->GetSentFolder() && !(keepSent && *keepSent && !user.GetSettingBool("emlsentitems"))) {
        SFolderMessage sent;
        sent.raw = raw;
        sent.sender = message.from;
        box->GetSentFolder()->Messages().AddEmailSimple(&sent, kMessageSeen, true, true);
    }

    auto queued = std::make_unique<CStoreEmail>();
    auto text = std::make_unique<CMemStream>();
    text->buffer.Set(static_cast<int32_t>(raw.size()), raw.data());
    std::unique_ptr<CStream> stream = std::move(text);
    queued->SetContentWrite(1);
    queued->AttachSource(stream, -1);
    queued->SetUID(MakeMessageID(std::string(AddressDomainText(message.from)).c_str(), 0).c_str());
    // The envelope is filled from the recipient list worked out above, not by reading the headers
    // of the composed text.
    queued->SetSender(message.from.c_str());
    for (const std::string& recipient : recipients)
        queued->envelope.AddRecipient(recipient.c_str());
    if (box && WebMailUserSettings::Read(user).autoAddBook) {
        std::vector<std::string> items = SplitAddressList(message.to);
        for (std::string& item : SplitAddressList(message.cc))
            items.push_back(std::move(item));
        AddNewWebMailAddresses(*box, items, recipients);
    }

    Count(kSentCounter);
    CEmailStore& outbox = MailPage().TempStore();
    if (outbox.Add(queued.get()) == kStorageOk) {
        // The processor takes over ownership of the queued message. Without a processor the entry
        // just added is deleted from the store again, while the object is still owned here.
        if (CEmailProcessor* processor = MailPage().emailProcessor)
            processor->SubmitAfterProcesses(&outbox, std::move(queued), false);
        else
            outbox.Delete(queued.get());
    }

    // Set only for replies. The flag needs the 'w' right in the current folder, and the map is
    // saved only when the flag was really added.
    if (answered > 0)
        if (CMailFolderStore* original = Folder(session, 'w'))
            if (original->Flags().AddFlagsByUID(static_cast<uint32_t>(answered), kMessageAnswered) == kFolderOk)
                original->SaveMap();
    // A sent draft leaves the drafts folder; the one shown there is gone.
    if (draft && std::to_string(draft) == uid && InDraftsFolder(box, session)) {
        // The selection named the draft that is about to be removed, so it must not outlive it. A
        // reply saved as draft 15 while message 57 is selected keeps its selection.
        uid.clear();
        email.reset();
    }
    // Comes after the test above, which still needs the UID in draft; Close comes last because
    // answered and the compose copy are in use until here.
    RemoveDraft(user);
    Close();
    return kComposeOk;
}

// Gathers what the attachment list needs to build its links: the URL base for this request, this
// component's name, the mode, and the compose copy's number, or -1 when no copy is open.
AttachmentArea CWebMailEmailView::Area(CWebSession* session, CHTTPRequest* request, CEmail* message) const
{
    AttachmentArea area;
    area.links = DirectURLBase::ForRequest(page ? page->Server() : nullptr, request);
    area.component = GetName();
    area.mode = shown ? mode : kView;
    area.idEmail = message;
    area.composeCopy = composed ? composeCopy : -1;
    return area;
}

// Writes the attachment area of message and sorts the output into body, list and images. body goes
// in and comes back out, with whatever changes the writer made to it.
void CWebMailEmailView::WriteArea(CWebSession* session, CHTTPRequest* request, CEmail* message, std::string& body,
                                  CStr& list, CStr& images) const
{
    CStr text;
    text.Set(static_cast<int32_t>(body.size()), body.data());
    text.Append(static_cast<int32_t>(kAreaMark.size()), kAreaMark.data());
    WriteEmailAttachmentList(Area(session, request, message), message, text, images);
    const std::string_view written(text.data ? text.data : "", static_cast<size_t>(text.length));
    // Splits at the last mark, as the body could contain the same bytes itself. For the body "Hi"
    // the buffer starts as "Hi" plus the mark; what is written behind the mark becomes the list,
    // and what stands before it returns as the body.
    const size_t mark = written.rfind(kAreaMark);
    body.assign(written.substr(0, mark));
    const std::string_view rest = written.substr(mark + kAreaMark.size());
    list.Append(static_cast<int32_t>(rest.size()), rest.data());
}

// Answers with one part of message, or with the whole message when part is null. The header needs
// the size, so the source is written first; if it did not open, the answer is status 500.
void CWebMailEmailView::AnswerDownload(CEmail& message, CMimeMessage* part, const char* fileType,
                                       CSendBuffer* out, bool shownInline) const
{
    auto source = std::make_unique<CFileDataSource>();
    // Only a whole message up to the configured size is prepared in memory; a single part never
    // is.
    const bool inMemory = !part && message.GetSize() <= MailPage().memoryDownloadBytes;
    const int64_t size = source->WriteEmailDownload(message, part, false, nullptr, inMemory);
    if (!source->IsOpen()) {
        WriteHTTPHeader(out->text, 500, nullptr, -2, 0, "text/html", 0, 0, nullptr, 1, 0);
        return;
    }
    // The type comes from the message itself. A line break in it would end the header line early,
    // so such a type, like a missing one, is replaced by the general binary type.
    const std::string type = fileType && *fileType && !std::strpbrk(fileType, "\r\n") ? fileType
                                                                                    : "application/octet-stream";
    CStr extra;
    // An inline part gets the body policy, and nosniff holds the browser to the declared type.
    // Other downloads get a disposition header with the file name instead.
    if (shownInline)
        extra.AppendSz((std::string(kBodyPolicy) + "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n").c_str());
    else
        AppendContentDisposition(source->DownloadName(), false, extra);
    WriteHTTPHeader(out->text, 200, nullptr, size, 0, type.c_str(), 0, extra.length, extra.data, 1, 0);
    // The buffer takes over the source here, so it must not be used afterwards.
    out->SetSource(source.release());
}

// Serves the requests that are answered with data instead of the page: attachments, a whole
// message, and the body for its frame. It returns 1 once an answer was written, including a 404,
// and 0 for other actions.
int CWebMailEmailView::DirectOutput(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    const std::string act = request ? ViewField(request, "act") : std::string();
    if (act == "atch" || act == "viewatch") {
        // In the compose form the attachments are those of the compose copy or the original, so
        // Current is asked; a plain view uses the selected message.
        CEmail* message = shown ? (mode == kView ? Shown(session) : Current(session)) : nullptr;
        const std::string wanted = ViewField(request, "prm");
        const bool shownInline = act == "viewatch";
        // "atch" finds the attachment by its id, "viewatch" by its index, matching the number
        // HandleRequest stored. Entries with a negative index cannot be fetched.
        for (const AreaAttachment& attachment :
             message ? AreaAttachments(*message, *message) : std::vector<AreaAttachment>())
            if (attachment.index >= 0 &&
                (shownInline ? std::to_string(attachment.index) == wanted : attachment.id == wanted)) {
                AnswerDownload(*message, attachment.part, attachment.part->contentType.Get(), out, shownInline);
                Count(kAttachCounter);
                return 1;
            }
        WriteHTTPHeader(out->text, 404, nullptr, -2, 0, "text/html", 0, 0, nullptr, 1, 0);
        return 1;
    }
    // Loads the message separately from the view, so a download neither replaces the cached
    // message nor marks it seen. The UID need not be the one shown, but it must be in the current
    // folder.
    if (act == "dl") {
        const uint32_t wanted = ParseUid(ViewField(request, "prm"));
        CMailFolderStore* store = wanted ? Folder(session, 'r') : nullptr;
        std::unique_ptr<CMessageCacheEntry> first;
        std::unique_ptr<CEmail> message;
        if (store && store->Messages().GetEntryByUID(wanted, first) == kFolderOk && first)
            message = store->Messages().LoadEmail(*first, nullptr);
        if (message)
            AnswerDownload(*message, nullptr, "message/rfc822", out);
        else
            WriteHTTPHeader(out->text, 404, nullptr, -2, 0, "text/html", 0, 0, nullptr, 1, 0);
        return 1;
    }
    if (act != "body")
        return 0;
    // The frame is fetched by a request of its own, so the settings are read here too instead of
    // relying on an earlier rendering.
    ReadSettings(session);
    CEmail* message = shown && mode == kView ? Shown(session) : nullptr;
    if (!message) {
        WriteHTTPHeader(out->text, 404, nullptr, -2, 0, "text/html", 0, 0, nullptr, 1, 0);
        return 1;
    }
    std::string text = EmailFrameHTML(*message, htmlView, settings.lineWidth);
    // The list and images are dropped because the surrounding page shows them; WriteArea is called
    // for what it does to the body text.
    CStr unusedList;
    CStr unusedImages;
    WriteArea(session, request, message, text, unusedList, unusedImages);
    WriteEmailBodyAnswer(text, false, out->text);
    return 1;
}

// Writes the input field for a header token of the compose form. False means the token is not one
// of these, and ExpandToken carries on with it. original may be null, and the fields then start
// empty or at their defaults.
bool CWebMailEmailView::ExpandComposeToken(CWebSession* session, const std::string& name, CEmail* original,
                                           CStr& out)
{
    auto header = [&](const char* field) -> std::string {
        const char* value = original ? original->GetHeaderValue(static_cast<int32_t>(std::strlen(field)), field)
                                     : nullptr;
        return value ? value : "";
    };
    if (name == "TWK_EMAIL_HEADER_FROM") {
        std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
        const std::vector<std::string> own = user ? UserAddresses(*user) : std::vector<std::string>();
        // The preselected sender starts as the primary address. The "emlrplyto" setting overrides
        // it if it names an own address. Only when that setting is empty is the message searched:
        // the first own address in the To header of the original, or in the From header of a
        // draft, wins.
        std::string selected = user && user->GetSetting("e") ? user->GetSetting("e") : "";
        const char* replyAs = user ? user->GetSetting("emlrplyto") : nullptr;
        const std::string to = header("To:");
        for (const std::string& address : own)
            if (replyAs && strcasecmp(replyAs, address.c_str()) == 0)
                selected = address;
        // The range test relies on the order of the Mode values: a mode added between kReply and
        // kDraft is included as well.
        if (!(replyAs && *replyAs) && mode >= kReply && mode <= kDraft)
            for (const std::string& item : SplitAddressList(mode == kDraft ? header("From:") : to)) {
                const std::string address = ItemAddress(item);
                const auto mine = std::find_if(own.begin(), own.end(), [&](const std::string& entry) {
                    return strcasecmp(entry.c_str(), address.c_str()) == 0;
                });
                if (mine != own.end()) {
                    selected = *mine;
                    break;
                }
            }
        // With nothing to choose from, the address is plain text, and a hidden field carries it,
        // because Compose needs frmfrom in each post.
        if (own.size() <= 1) {
            WriteFieldHTML(selected, out, "", 1, 0, false);
            out.AppendSz("<input type=\"hidden\" name=\"frmfrom\" value=\"");
            AppendEscaped(out, selected, kEscapeHtmlAttribute);
            out.AppendSz("\">");
            return true;
        }
        out.AppendSz("<SELECT class=\"emailheaderedit\" NAME=frmfrom tabindex=1>");
        for (const std::string& address : own) {
            out.AppendSz(strcasecmp(address.c_str(), selected.c_str()) == 0 ? "<OPTION selected value=\""
                                                                               : "<OPTION value=\"");
            AppendEscaped(out, address, kEscapeHtmlAttribute);
            out.AppendSz("\">");
            AppendEscaped(out, address, kEscapeHtmlAttribute);
            out.AppendSz("</OPTION>");
        }
        out.AppendSz("</SELECT>");
        return true;
    }
    static constexpr struct {
        const char* token;
        const char* field;
        int32_t tabIndex;
        const char* header;  // the draft's header that fills the field
    } kAddressFields[] = {{"TWK_EMAIL_HEADER_TO", "frmto", 4, "To:"},
                          {"TWK_EMAIL_HEADER_CC", "frmcc", 5, "Cc:"},
                          {"TWK_EMAIL_HEADER_BCC", "frmbcc", 6, "Bcc:"}};
    for (const auto& field : kAddressFields) {
        if (name != field.token)
            continue;
        std::string value;
        // A draft gets back the recipients it was saved with. Otherwise only the To field of a
        // reply is filled, told by its tab index 4; Cc and Bcc of a reply start empty, even for
        // reply-all.
        if (mode == kDraft) {
            for (const std::string& item : SplitAddressList(header(field.header)))
                value += (value.empty() ? "" : ", ") + item;
        } else if (field.tabIndex == 4 && (mode == kReply || mode == kReplyAll)) {
            std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
            const std::vector<std::string> own = user ? UserAddresses(*user) : std::vector<std::string>();
            // Starting with the user's own addresses keeps them out of the recipients and also
            // serves to drop repeats. If Ann writes to the user and Bob with Bob again in Cc,
            // reply-all yields Ann and Bob once each, and a plain reply yields Ann.
            std::vector<std::string> seen(own);
            const std::string replyTo = header("Reply-To:");
            // Reply-To replaces From when it is present, as the sender asked for answers there.
            std::string sources = replyTo.empty() ? header("From:") : replyTo;
            if (mode == kReplyAll)
                sources += "," + header("To:") + "," + header("Cc:");
            for (const std::string& item : SplitAddressList(sources)) {
                const std::string address = ItemAddress(item);
                const bool known = address.empty() || std::any_of(seen.begin(), seen.end(), [&](const std::string& s) {
                                       return strcasecmp(s.c_str(), address.c_str()) == 0;
                                   });
                if (known)
                    continue;
                seen.push_back(address);
                const std::string itemName = ItemName(item);
                value += (value.empty() ? "" : ", ") +
                         (itemName.empty() ? "<" + address + ">" : "'" + itemName + "' <" + address + ">");
            }
        }
        WriteFieldHTML(value, out, field.field, 1, field.tabIndex, true);
        return true;
    }
    if (name == "TWK_EMAIL_HEADER_IMPORTANCE" || name == "TWK_EMAIL_HEADER_SENSITIVITY") {
        const bool importance = name == "TWK_EMAIL_HEADER_IMPORTANCE";
        out.AppendSz(importance ? "<SELECT tabindex=2 NAME=frmimp SIZE=1>" : "<SELECT tabindex=3 NAME=frmsens SIZE=1>");
        // A new message without an original selects the last choice, "Normal".
        const int32_t chosen = ChoiceIndex(original, importance);
        const auto choices = importance ? std::span<const char* const>(kImportanceChoices)
                                        : std::span<const char* const>(kSensitivityChoices);
        for (size_t i = 0; i < choices.size(); ++i) {
            out.AppendSz(static_cast<int32_t>(i) == chosen ? "<OPTION selected>" : "<OPTION>");
            out.AppendSz(choices[i]);
            out.AppendSz(i + 1 < choices.size() ? "</OPTION>" : "</OPTION></SELECT>");
        }
        return true;
    }
    if (name == "TWK_EMAIL_HEADER_SUBJECT") {
        std::string subject;
        if (original && mode != kNew) {
            const char* text = original->subjectField.GetText("UTF-8");
            subject = text ? text : "";
            const char* prefix = mode == kForward ? "Fw: " : mode == kDraft ? "" : "Re: ";
            // The prefix is added only if the subject does not start with exactly that text, case
            // included: "Re: Hi" stays, "RE: Hi" becomes "Re: RE: Hi", and forwarding "Re: Hi"
            // gives "Fw: Re: Hi". A draft's empty prefix matches at once.
            if (subject.compare(0, std::strlen(prefix), prefix) != 0)
                subject = prefix + subject;
        }
        WriteFieldHTML(subject, out, "frmsubj", 1, 7, false);
        return true;
    }
    return false;
}

// Writes the text for one template token. The compose form gets the first go at the token; after
// that come the view's own tokens, and what is left goes to the tokens common to the page.
void CWebMailEmailView::ExpandToken(CWebSession* session, CHTTPRequest* request, const char* token, CStr& out)
{
    const std::string name(TemplateTokenName(token));
    const bool composing = shown && mode != kView;
    if (composing && ExpandComposeToken(session, name, Current(session), out))
        return;
    // Null while composing and when loading failed, so the header tokens below must cope with
    // having no message; they then write nothing.
    CEmail* message = shown && mode == kView ? Shown(session) : nullptr;
    for (const HeaderToken& header : kHeaderTokens)
        if (name == header.token) {
            if (!message)
                return;
            const char* value = message->GetHeaderValue(static_cast<int32_t>(std::strlen(header.header)),
                                                         header.header);
            if (header.addresses)
                WriteAddressListHTML(value, out, "UTF-8");
            else
                WriteHeaderText(value, out);
            return;
        }
    if (name == "TWK_EMAIL_HEADER_SUBJECT") {
        if (message)
            WriteHeaderText(message->subjectField.Get(), out);
    } else if (name == "TWK_EMAIL_HEADER_IMPORTANCE" || name == "TWK_EMAIL_HEADER_SENSITIVITY") {
        if (message) {
            const bool importance = name == "TWK_EMAIL_HEADER_IMPORTANCE";
            CSZList labels;
            for (const char* label : importance ? std::span<const char* const>(kImportanceChoices)
                                                : std::span<const char* const>(kSensitivityChoices))
                labels.AddCopy(label);
            if (importance)
                WritePriorityIcon(message->GetPriority(), &labels, out);
            else
                WriteSensitivityIcon(message->GetSensitivity(), &labels, out);
        }
    } else if (name == "TWK_EMAIL_HEADER_DATE") {
        if (message)
            WriteDateHTML(message->GetHeaderValue(5, "Date:"), out);
    } else if (name == "TWK_EMAIL_HEADER_DISPLAYNAME") {
        if (const char* from = message ? message->GetHeaderValue(5, "From:") : nullptr) {
            const CEmailAddress sender(from, nullptr);
            CStr escaped;
            WriteHeaderText(sender.GetDisplayName(), escaped);
            // Keeps the name on one line. This runs on the escaped text, since escaping afterwards
            // would spoil the entities added here.
            for (const char c : std::string_view(escaped.data ? escaped.data : "", static_cast<size_t>(escaped.length)))
                c == ' ' ? out.AppendSz("&nbsp;") : out.Append(1, &c);
        }
    } else if (name == "TWK_EMAIL_ATTACHMENTBUTTON") {
        if (composing)
            WriteActionImage("img/emlattach.gif", "upload", "upload", "", out, 0);
    } else if (name == "TWK_EMAIL_ATTACHMENTCONTROL") {
        if (composing)
            out.AppendSz("<input type=\"file\" class=\"emailattachedit\" name=\"frmattachfile\" size=40 tabindex=9>");
    } else if (name == "TWK_EMAIL_ATTACHMENTCONTROLSHIDE" || name == "TWK_EMAIL_ATTACHMENTCONTROLSHIDEEND") {
        // Outside the compose form the two tokens open and close an HTML comment, which hides the
        // template text between them. Both must stand in the template, in this order.
        if (!composing)
            out.AppendSz(name == "TWK_EMAIL_ATTACHMENTCONTROLSHIDE" ? "<!--" : "-->");
    } else if (name == "TWK_EMAIL_CONTENT") {
        if (composing && mode == kDraft) {
            out.AppendSz("<TEXTAREA class=\"emailcontent\" NAME=frmcont COLS=80 ROWS=25>");
            CEmail* current = Current(session);
            if (std::unique_ptr<CStr> text =
                    current ? current->GetBodyText(kMimeTextPlain, 0xFFFF, 0, INT32_MAX, 0) : nullptr) {
                // Without the line end a saved message puts after its text.
                std::string_view written(text->data ? text->data : "", static_cast<size_t>(text->length));
                // Removes one line end only. If it stayed, saving and reopening a draft would add
                // an empty line each time.
                if (written.size() >= 2 && written.substr(written.size() - 2) == "\r\n")
                    written.remove_suffix(2);
                AppendEscaped(out, written, kEscapeHtmlAttribute);
            }
            out.AppendSz("</TEXTAREA>\r\n\r\n");
        } else if (composing) {
            // Without a valid UID nothing is loaded and the text starts with no quotation.
            WriteComposeContent(ParseUid(uid) ? Shown(session) : nullptr, out);
        } else if (shown && !message) {
            out.AppendSz(kLoadFailed);
        } else if (message && viewedAttachment >= 0) {
            // The attachment shows in a frame of its own, under the same policy.
            out.AppendSz("<iframe class=\"emlbody\" sandbox=\"\" src=\"");
            WriteDirectURL(session, request, "viewatch", std::to_string(viewedAttachment), out, true);
            out.AppendSz("\"></iframe>");
        } else if (message && htmlView) {
            // The HTML shows in a frame of its own, under a policy that runs
            // nothing and loads only the message's own pictures.
            out.AppendSz("<iframe class=\"emlbody\" sandbox=\"");
            out.AppendSz(kEmailBodySandbox);
            out.AppendSz("\" src=\"");
            WriteDirectURL(session, request, "body", uid, out, true);
            out.AppendSz("\"></iframe>");
        } else if (message) {
            const std::string text = EmailBodyHTML(*message, false, settings.lineWidth, 0);
            out.AppendRaw(static_cast<int32_t>(text.size()), text.data());
        }
    } else if (name == "TWK_ADDRESSBOOK_EMAIL_CSV") {
        std::unique_ptr<CUserRecord> user = MailPage().SessionUser(session);
        if (CUserMailbox* box = user ? MailPage().OpenMailbox(*user) : nullptr)
            out.AppendSz(AddressBookEmailCSV(*box).c_str());
    } else if (name == "TWK_EMAIL_ATTACHMENTS" || name == "TWK_EMAIL_INLINEIMAGES") {
        // One call yields both the list and the inline images, so whichever token comes first does
        // the work and the other reuses it. Render resets the flag, otherwise the next page would
        // show the area of the previous one.
        if (!areaWritten) {
            areaWritten = true;
            CEmail* listed = composing ? Current(session) : message;
            std::string body = listed && !composing ? EmailBodyHTML(*listed, htmlView, 0, 0) : std::string();
            WriteArea(session, request, listed, body, areaList, areaImages);
        }
        const CStr& area = name == "TWK_EMAIL_ATTACHMENTS" ? areaList : areaImages;
        out.Append(area.length, area.data);
    } else if (name == "TWK_EMAIL_COMPOSE_ERROR") {
        static constexpr const char* kErrors[] = {"", "No recipient", "No subject", "Not one of your addresses",
                                                  "The draft could not be saved"};
        // The texts are indexed by the ComposeError value, so the table has to follow the order of
        // that enum.
        out.AppendSz(kErrors[composeError]);
    } else if (name == "TWK_EMAIL_COMPOSE_BUTTON_SEND" || name == "TWK_EMAIL_COMPOSE_BUTTON_SAVE") {
        const bool send = name == "TWK_EMAIL_COMPOSE_BUTTON_SEND";
        if (composing)
            WriteActionImage(send ? "img/btnsend.gif" : "img/btnsave.gif", send ? "send" : "save", "eml",
                             send ? "send" : "save", out, 0);
    } else if (name == kFormTokenTag) {
        // Puts the token into the form that HandleRequest demands before it uploads, sends, saves,
        // deletes or moves.
        if (session)
            out.AppendSz(FormTokenField(*session).c_str());
    } else {
        PageTokenContext context(session, request);
        // A token nobody knows leaves its name in an HTML comment, which makes a misspelt template
        // token easy to find in the page source.
        if (!MailPage().ExpandCommonToken(context, token, nullptr, -1, out))
            out.AppendSz(("<!-- Unknown token: " + name + " -->").c_str());
    }
}

// Writes the text area for a new message, a reply or a forward; drafts are written by ExpandToken
// itself. The original is quoted only for replies and forwards, so passing one along with a new
// message has no effect.
void CWebMailEmailView::WriteComposeContent(CEmail* original, CStr& out)
{
    WebMailQuotedOriginal quoted;
    const bool quoting = original && (mode == kReply || mode == kReplyAll || mode == kForward);
    if (quoting) {
        auto header = [&](const char* field) {
            const char* value = original->GetHeaderValue(static_cast<int32_t>(std::strlen(field)), field);
            while (value && (*value == ' ' || *value == '\t'))
                ++value;
            CStr decoded;
            CStr charset;
            DecodeEncodedWords(value ? value : "", decoded, &charset);
            // Converts with the character set the encoded words named; null is passed when they
            // named none.
            return TextToUtf8(decoded, charset.length > 0 ? charset.data : nullptr);
        };
        quoted.from = header("From:");
        quoted.to = header("To:");
        quoted.date = header("Date:");
        const char* subject = original->subjectField.GetText("UTF-8");
        quoted.subject = subject ? subject : "";
        quoted.text = EmailPlainText(*original);
    }
    const WebMailComposeText compose = ComposeStartText(settings, quoting ? &quoted : nullptr);
    out.AppendSz(("<TEXTAREA class=\"emailcontent\" NAME=frmcont COLS=80 ROWS=" + std::to_string(compose.rows) +
                  ">")
                     .c_str());
    // The text is escaped because quoted mail may contain markup that would otherwise end the text
    // area.
    AppendEscaped(out, compose.text, kEscapeHtmlAttribute);
    out.AppendSz("</TEXTAREA>\r\n\r\n");
}

// Draws the view or the compose form from the template and returns 0 when the template cannot be
// loaded. The settings are read first, because the choice of sections depends on htmlView.
int CWebMailEmailView::Render(CWebSession* session, CHTTPRequest* request, CStr& out)
{
    ReadSettings(session);
    // A view needs a selected message; the compose form may go on without one.
    if (mode == kView && uid.empty())
        shown = false;
    if (!CMailWebPage::Template().Load())
        return 0;
    CTemplate& page = CMailWebPage::Template().Template();
    const bool composing = shown && mode != kView;
    areaWritten = false;
    areaList.Set(0, "");
    areaImages.Set(0, "");
    auto keeps = [&](SectionShown when) {
        switch (when) {
        case kShownHTML: return shown && !composing && htmlView;
        case kShownText: return shown && !composing && !htmlView;
        case kShownView: return shown && !composing;
        case kShownEdit: return composing;
        case kShownAny: return shown;
        case kShownCc: {
            // Deciding on the Cc row may already load the message, with the effects Shown has; the
            // header tokens then find it in the cache.
            CEmail* message = shown && !composing ? Shown(session) : nullptr;
            const char* cc = message ? message->GetHeaderValue(3, "Cc:") : nullptr;
            // A Cc header holding only spaces and tabs counts as absent, so no empty row is drawn.
            return cc && !TrimmedView(cc, kTrimSpaceTab).empty();
        }
        }
        return false;
    };
    WriteTemplateSections(
        page, std::span<const ViewSection>(kViewSections),
        [&](const ViewSection& section) { return keeps(section.when); },
        [&](int32_t, const char* token) { ExpandToken(session, request, token, out); }, out);
    return 1;
}
