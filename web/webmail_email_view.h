// The webmail page's message view and compose form "wmev": one message of
// the current folder shown (its HTML made safe, served on its own under a
// policy that runs no script) with its attachments to download, and a new
// message, reply or forward written, saved as a draft and sent as one of
// the user's own addresses through the Email Processor.
#pragma once

#include "web/webmail_user_settings.h"
#include "webbase/email_attachment_list.h"
#include "webbase/email_body_html.h"
#include "webbase/mail_web_page.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEmail;
class CStatistic;
class CMimeMessage;
class CMailFolderStore;
class CUserRecord;
class CWebMailPage;
struct WebMailMessage;

class CWebMailEmailView : public CMailWebPage {
public:
    static constexpr const char* kName = "wmev";
    // What the component shows.
    enum Mode : int32_t { kView = 0, kNew = 1, kReply = 2, kReplyAll = 3, kForward = 4, kDraft = 5 };
    // Why a message was not sent.
    enum ComposeError : int32_t { kComposeOk = 0, kNoRecipient = 1, kNoSubject = 2, kForeignSender = 3, kNotSaved = 4 };
    // The answer of the direct request "body": the shown message's text
    // under a policy that loads nothing but its own images and runs nothing.
    static constexpr const char* kBodyPolicy = kEmailBodyPolicy;
    static constexpr const char* kLoadFailed = "Couldn't load email. Contact your systems administrator";

    // owner is not owned and outlives the component; templatePath its
    // template file.
    CWebMailEmailView(CWebMailPage* owner, std::string templatePath);
    ~CWebMailEmailView() override;

    // Addressed by "acomp": "act" and "prm" (posted or in the query).
    // "se" with a UID shows that message of the current folder (a draft of
    // the drafts folder is edited); "eml" with "new", "rply", "rplyall" or
    // "fwd" opens the compose form (the original the shown message); "eml"
    // "eml" with "viewatch" and an attachment index shows that attachment
    // of the viewed message in place of its text until another is shown;
    // with "send", "save", "del" or "move", and "upload", act only on a POST
    // carrying the session's form token: "send" sends the form (Send),
    // "save" saves it as a draft (Save), "del" marks the shown message
    // deleted, "move" moves it to the folder the posted "dlfolders" names
    // (ACL right "i" there; the form stays when it cannot), "upload" keeps the form with its uploaded files (Upload). 1
    // when what the component shows changed.
    int HandleRequest(CWebSession* session, CHTTPRequest* request) override;
    // The template with its sections kept or skipped by what is shown (see
    // the .cpp's section table) and the message's header, compose and
    // content tokens; other tokens as the page's shared ones. 1, or 0 when
    // the template cannot be read.
    int Render(CWebSession* session, CHTTPRequest* request, CStr& out) override;
    // "act=body": the shown message's text as a page of its own with
    // kBodyPolicy, never cached, its "cid:" references pointing at the
    // attachments they name; 404 when nothing is shown.
    // "act=atch", "prm" an attachment id of the attachment area: that
    // attachment of the message shown or composed from, decoded, as a
    // download under its file name; 404 when no attachment has that id.
    // "act=viewatch", "prm" an attachment index: that attachment as the
    // page itself, under kBodyPolicy, never sniffed nor cached; 404 when
    // there is none.
    // "act=dl", "prm" a UID: that message of the current folder (ACL right
    // "r" in a shared folder) whole as a download named by its subject
    // (message/rfc822); 404 when there is none.
    // A download is written to a temporary file first, streamed from it and
    // deleted with the answer; 500 when the file cannot be written.
    int DirectOutput(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;

    // Sends the posted compose form as user: "frmfrom" must be one of
    // UserAddresses (else kForeignSender); then at least one recipient
    // ("frmto", "frmcc", "frmbcc") and a subject ("frmsubj") are needed.
    // The message is kept in the sent folder (unless the setting
    // "emlsentitems" is false), handed to the Email Processor's submit
    // processes and queue, and a reply marks its original answered. The
    // compose error; kComposeOk closes the form.
    ComposeError Send(CWebSession* session, CHTTPRequest* request, CUserRecord& user);
    // Saves the posted compose form as a draft of the user's drafts folder
    // (the sender checked as for Send; no recipient or subject needed, the
    // Bcc list kept), in place of the draft being edited, which is removed;
    // the form stays open on the saved copy (mode kDraft). kNotSaved when
    // the mailbox has no drafts folder or the folder took nothing.
    ComposeError Save(CWebSession* session, CHTTPRequest* request, CUserRecord& user);
    // Makes the posted compose form the compose copy (the sender checked as
    // for Send, the uploaded files its attachments, the Bcc list kept) and
    // leaves the form open on it (mode kDraft); nothing is stored or sent.
    ComposeError Upload(CWebSession* session, CHTTPRequest* request, CUserRecord& user);
    // The addresses user may send as: the primary address and the aliases
    // without wildcards, sorted, each once.
    static std::vector<std::string> UserAddresses(CUserRecord& user);

    // Shows the message uid of the current folder (a draft is edited), as
    // the message list asks; an empty uid closes the view.
    void SelectMessage(const std::string& messageUid, CWebSession* session);
    // Opens the compose form in mode wanted (kNew, kReply, kReplyAll or
    // kForward), the shown message its original; a new message when no
    // message is shown.
    void OpenCompose(Mode wanted);

    Mode mode = kView;
    bool shown = false;
    ComposeError composeError = kComposeOk;
    int64_t answered = -1;  // the UID a reply answers; -1 none
    int32_t viewedAttachment = -1;  // the index of the attachment shown in place of the text; -1 none
    uint32_t draft = 0;     // the UID of the draft being edited in the drafts folder; 0 none
    bool htmlView = true;
    WebMailUserSettings settings;  // the session user's, read again for each request

private:
    CWebMailPage& MailPage() const;
    // The page's statistics manager's audit counter name (made when
    // missing); null without a manager.
    CStatistic* Counter(const char* name) const;
    // Adds one to Counter(name).
    void Count(const char* name) const;
    // The current folder of the session user's mailbox with right (the
    // user's own, or shared with it), or null. The user's name and address
    // are read from the user database once for each login the session names.
    CMailFolderStore* Folder(CWebSession* session, char right);
    // The shown message, loaded once; null when it cannot be.
    CEmail* Shown(CWebSession* session);
    // The message the form is composed from: the compose copy once the form
    // was saved, else the shown message; null in mode kNew or without one.
    CEmail* Current(CWebSession* session);
    // The form's message as user sends or saves it: kForeignSender unless
    // "frmfrom" is one of UserAddresses; the uploaded files and the
    // attachments of Current whose ids the posted "frmsend" fields name
    // included.
    ComposeError Compose(CWebSession* session, CHTTPRequest* request, CUserRecord& user, WebMailMessage& message);
    // Makes raw the compose copy, the next copy number, and shows the form
    // on it (mode kDraft).
    void OpenComposeCopy(const std::string& raw);
    // Moves the shown message from (the current folder) to the folder at
    // path target of user's mailbox or one shared with user (ACL right
    // "i"); false, the message left where it is, when there is no such
    // folder, it is from or the copy failed.
    bool MoveShown(CUserRecord& user, CMailFolderStore& from, const std::string& target);
    // Removes the draft being edited (marked deleted and taken out of the
    // drafts folder); draft 0.
    void RemoveDraft(CUserRecord& user);
    // The attachment area of message as the component writes it for request.
    AttachmentArea Area(CWebSession* session, CHTTPRequest* request, CEmail* message) const;
    // Writes message's attachment area for body (which is changed where
    // it names an attachment by "cid:" or location) into list and images.
    void WriteArea(CWebSession* session, CHTTPRequest* request, CEmail* message, std::string& body, CStr& list,
                   CStr& images) const;
    // Answers a download of message (part null: whole) with fileType; a
    // whole message up to the page's memoryDownloadBytes waits in memory
    // rather than in a temporary file.
    // Shown inline: under kBodyPolicy, never sniffed nor cached, in place of
    // the download's file name.
    void AnswerDownload(CEmail& message, CMimeMessage* part, const char* fileType, CSendBuffer* out,
                        bool shownInline = false) const;
    void Close();
    // settings (and htmlView) from the session user's record.
    void ReadSettings(CWebSession* session);
    // The compose form's text area: the signature and a quoted original.
    void WriteComposeContent(CEmail* original, CStr& out);
    void ExpandToken(CWebSession* session, CHTTPRequest* request, const char* token, CStr& out);
    // The compose form's fields: the sender's choice, the address fields
    // filled from the original and the subject with its prefix.
    bool ExpandComposeToken(CWebSession* session, const std::string& name, CEmail* original, CStr& out);

    // The session user whose mailbox Folder opens.
    struct MailboxOwner {
        std::string login;    // the session's user as it names it
        std::string name;     // the user's name, which folder rights are given to
        std::string address;  // the primary address, which names the mailbox
    } owner;
    std::unique_ptr<CEmail> email;     // the shown message; null until loaded
    std::string loadedUid;             // the folder and UID email was loaded for, a line break between
    std::unique_ptr<CEmail> composed;  // the compose copy: the form as last saved; null for none
    // The attachment area of one Render, written at its first token.
    bool areaWritten = false;
    CStr areaList;
    CStr areaImages;
};
