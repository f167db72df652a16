// A page of the web interface (the attachment download page, the archive,
// the user settings): a page-tree node with its name, which is its path
// ("att" answers "/att/..."), its kind, its templates from the server's
// cache, its static-file children "img", "scr" and "css", and the counter
// of its accesses.
#pragma once

#include "webbase/page_tokens.h"
#include "webbase/web_handler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CStatistic;
class CStatistics;

class CWebPage : public CWebHandler {
public:
    // The static files every page shares, below the working folder.
    static constexpr const char* kStaticRoot = "webui/wwwroot/";
    // The web interface's own login form.
    static constexpr const char* kLoginTemplate = "webui/weblogin.tmpl";
    // The page a logged-in user gets for a path nothing answers.
    static constexpr const char* kNotFoundTemplate = "webui/webnotfound.tmpl";

    explicit CWebPage(const char* name, Kind kind = kPublic);
    CWebPage(CHTTPInterface* server, const char* name, Kind kind = kPublic);
    ~CWebPage() override;

    // "/<name>/": the prefix of the URLs the page answers.
    std::string Path() const;

    // Answers request once the page tree's serving steps before it are
    // done (ServePage: logging, downloads, the session's components):
    // writes the whole response (header and body, see WriteHTTPHeader of
    // net/http_response_header.h) to out and returns its HTTP status.
    // session is the request's web session; it names a user for a kLogin
    // page, and may be null for a kPublic one. Here the page tree's own
    // answer (CWebHandler::AnswerPage, with the parts the walk left when the
    // tree serves it): the rendered page as text/html, or a direct answer.
    virtual int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out);
    // Registers the access counter "WebuiAccess<name>" with statistics.
    virtual void RegisterStatistics(CStatistics* statistics);
    // Bytes the page holds (its name, its template list, its children).
    virtual int64_t GetMemorySize() const;

    // Counts the access and answers 200 without output; pages override it.
    int Render(CHTTPRequest* request, const WebPathParts& remainingParts, const char* clientAddress,
               CStr& headText, CStr& bodyText) override;

    // The page's template files, paths below the working folder: the login
    // form shown to a visitor who has not logged in (empty: the web
    // interface's own) and the page's own (empty: none, the page writes its
    // answer). Pages that read their files themselves use these.
    void SetTemplates(std::string login, std::string page);
    const std::string& LoginTemplate() const { return loginTemplateFile; }
    const std::string& PageTemplate() const { return pageTemplateFile; }
    // Once the page is in a server's tree: the login template file (when
    // set) taken from the server's template cache becomes the page's login
    // template, so a visitor who must log in sees that form. The template,
    // or null (none set, no server, or the file cannot be read).
    CTemplate* LoadLoginTemplate();

    // Once per page: the children "img", "scr" and "css" serving the files
    // of kStaticRoot's folders of those names.
    void AddStaticFolders();

    // Takes the template of fileName from the server's cache and appends it
    // to the page's templates; nothing for a null name, a page without a
    // server or a template that does not load. The template, or null.
    CTemplate* AddTemplate(const char* fileName);
    // Drops the first of the page's templates with that file name and
    // releases it from the server's cache.
    void RemoveTemplate(const char* fileName);
    const std::vector<CTemplate*>& Templates() const { return templates; }

    // The tokens every page shares (CPageTokens::Expand) for token
    // tokenIndex of page (its text token; page may be null): 1 when it is
    // one of them, 0 when the page must expand it itself.
    int ExpandCommonToken(PageTokenContext& context, const char* token, CTemplate* page, int32_t tokenIndex,
                          CStr& out);

    // The answer of a page rendered from its template: with rendered,
    // status (200 unless given) and body as text/html in the page's
    // charset; else 500 with the error page. The status written.
    int WriteHTMLAnswer(bool rendered, const CStr& body, CSendBuffer* out, int status = 200);
    // A path the page does not read: to a logged-in user (session) 404 with
    // kNotFoundTemplate (from the server's template cache) rendered with the
    // shared tokens as text/html in the page's charset, so the user keeps
    // the areas' bar (with no area's tab marked as the current one) and the
    // style sheet; to anyone else, or when the
    // template does not load, CWebHandler's error page.
    int AnswerNotFound(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;

    // Accesses counted since the page was made.
    int64_t AccessCount() const { return accesses; }

protected:
    // Answers a verification picture's request (ServeVerificationImage),
    // any other through HandleRequest.
    int AnswerPage(CWebSession* session, CHTTPRequest* request, const WebPathParts& remainingParts,
                   const char* clientAddress, CSendBuffer* out) override;

private:
    std::string loginTemplateFile;
    std::string pageTemplateFile;
    std::unique_ptr<CWebHandler> staticImg;
    std::unique_ptr<CWebHandler> staticScr;
    std::unique_ptr<CWebHandler> staticCss;
    CPageTokens commonTokens{*this};
    std::vector<CTemplate*> templates;  // not owned: the server's cache holds them
    CStatistic* accessCounter = nullptr;           // not owned: the statistics hold it
    int64_t accesses = 0;
    const WebPathParts* servingParts = nullptr;  // while AnswerPage runs
};
