// The web archive's viewer ("Archive Email"): one archived message with its
// headers, its text (archived HTML made safe before it is shown) and its
// attachments, which download one by one. The page fetches the message on a
// worker and hands the viewer its message file, and keeps the viewer's
// rendered output (cachedOutput) until a request changes something.
#pragma once

#include "webbase/mail_web_page.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CEmail;
class CUserRecord;

// The text the viewer shows of email: the HTML part when html is set (made
// safe against scripts, event handlers and remote content, and cut to what
// its body holds), else the text part with lines longer than lineWidth (0:
// any) wrapped at blanks, tabs or line ends, escaped for HTML, web links
// opening in "wndExternal" and line ends as "<BR>"; at most 2048 characters
// in mode 1. UTF-8.
std::string ArchiveViewerContent(CEmail& email, bool html, int32_t lineWidth, int mode);

struct CArchiveSession;

class CArchiveViewer : public CMailWebPage {
public:
    // The component's id ("acomp"): the Archive Email viewer.
    static constexpr const char* kName = "waev";
    static constexpr int32_t kDefaultLineWidth = 77;
    static constexpr int32_t kShortContent = 2048;

    CArchiveViewer(CWebPage* owner, std::string templatePath, std::string attachTemplatePath);
    ~CArchiveViewer() override;

    int mode = 0;         // 0: nothing shown
    std::string ref;      // the reference viewed
    int32_t lineWidth = kDefaultLineWidth;
    bool html = false;    // the user's setting
    // The view the user chose on the page (true: HTML); unset, the setting's.
    std::optional<bool> htmlChosen;

    // "archiveviewlinewidth" (when not 0) and "archiveviewhtml" ("HTML").
    void ApplySettings(const CUserRecord& user);
    // Whether the message is shown as HTML (in a frame of its own).
    bool ShowsHTML() const { return htmlChosen.value_or(html); }
    // "view" with a reference: shows it (mode 2); "format" with "html" or
    // "text": shows messages so from now on; "close": shows none. 1 when the
    // viewer changed.
    int Act(const std::string& act, const std::string& prm);

    // The fetched message file of ref (empty: not fetched yet).
    const std::string& MessageFile() const { return messageFile; }
    void SetMessageFile(std::string file);
    // Whether the viewed message must still be fetched.
    bool NeedsFetch() const { return mode != 0 && !ref.empty() && messageFile.empty(); }

    // Writes the viewer's template for the message; nothing (true) when no
    // message is shown. Tokens it does not know go to other.
    bool Render(CStr& out, const CPageTemplate::Expand& other);

    // The page applies the viewer's actions itself, once it has checked the
    // user and the references a request names: 0 here.
    int HandleRequest(CWebSession* session, CHTTPRequest* request) override;
    // Render without other tokens: 1, or 0 when the template cannot be read.
    int Render(CWebSession* session, CHTTPRequest* request, CStr& out) override;

    // What the session's archive components share (the page's); never null
    // once the page made the component.
    std::shared_ptr<CArchiveSession> shared;
    // Writes the whole answer that downloads a listed part (an attached
    // message or file, or a picture of the text) whose file name equals
    // name without regard to case: with the list's place before it ("2. "),
    // the part at that place; else the first of that name. Its own content
    // type and "Content-Disposition: attachment" with the name
    // (AppendContentDisposition). 1 when written.
    int WriteAttachment(const std::string& name, CStr& response);
    // Writes the whole answer of the frame that shows the message's text
    // (EmailFrameHTML and WriteEmailBodyAnswer: nothing runs in it, and
    // nothing loads but its own parts, each "cid:" picture pointed at its
    // download), as HTML when ShowsHTML, the connection closing after it.
    // 1 when written (a message is shown).
    int WriteBody(CStr& response);

private:
    CEmail* Email();

    CPageTemplate attachTemplate;
    std::string messageFile;
    std::unique_ptr<CEmail> email;  // made from messageFile at first use
};
