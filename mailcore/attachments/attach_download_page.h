// The public download page of detached attachments, "/att/?act=download&prm=<id>":
// renders "webui/attachdownload.tmpl" with the stored entry's name, sizes,
// date and the subject and senders of its message. It reveals an entry
// only to a holder of its id: ids are the store's keyed ids, and an id
// that does not verify answers 500 without touching any file.
//
// The web interface's page tree serves it as the public page "att"; every
// token is HTML-escaped. Its "act=binfile&prm=<id>" links download the
// stored file (CWebHandler::ServeDownload over the same store).
#pragma once

#include "core/service/template.h"
#include "webbase/download_name.h"
#include "webbase/page_template.h"
#include "webbase/web_page.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CBinStore;
class CHTTPRequest;
class CSendBuffer;
class CStr;
class CWebSession;

class CAttachDownloadPage : public CWebPage {
public:
    static constexpr const char* kPageName = "att";
    static constexpr const char* kTemplate = "webui/attachdownload.tmpl";

    // store is not owned and must outlive the page.
    explicit CAttachDownloadPage(CBinStore* store, std::string templatePath = kTemplate);

    // Handlers asked first for each token (the pages' shared tokens); not owned.
    std::vector<CTemplateTokenHandler*> sharedTokens;

    // Answers a request of the page: 200 with the rendered template in body
    // when act begins with "download", prm is an entry's id and the
    // template can be read; 500 (body empty) otherwise.
    int Handle(CHTTPRequest& request, CStr& body);
    // Handle's answer as a whole response: the page as text/html, not
    // cached; a 500 with an empty body.
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;

private:
    struct Entry;
    // The page's own tokens after the handlers of sharedTokens and the
    // tokens every page shares (for request, without a session).
    void ExpandToken(CHTTPRequest& request, const std::string& token, const Entry& entry, CStr& out);

    CBinStore* store;
    CPageTemplate pageTemplate;
};
