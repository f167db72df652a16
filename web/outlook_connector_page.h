// The webmail page's child "outlookconnector": hands a logged-in user the
// installer of the mail connector for Microsoft Outlook, a self-extracting
// program holding the connector's set-up program and a "connector.ini" of
// the user's account settings. The file holds the user's password, so it
// is given only over TLS or to this machine, and never cached.
#pragma once

#include "webbase/page_template.h"
#include "webbase/web_page.h"

#include <string>

class CPublicHost;

class COutlookConnectorPage : public CWebPage {
public:
    static constexpr const char* kPageName = "outlookconnector";
    static constexpr const char* kIniTemplate = "webui/outlookini.tmpl";
    static constexpr const char* kSetupProgram = "webui/outlookconnector.exe";
    static constexpr const char* kStub = "data/se.dat";
    // The name of the set-up program and of the settings in the zip, and the
    // installer's name.
    static constexpr const char* kSetupEntry = "OutlookConnectorSetup.exe";
    static constexpr const char* kIniEntry = "connector.ini";
    static constexpr const char* kDownloadName = "OutlookConnector.exe";
    // What the extractor runs; it puts its own folder in place of "<cwd>".
    static constexpr const char* kExtractCommand = "/silent /y <cwd>\\connector.ini";
    // The user setting that records the download.
    static constexpr const char* kDownloadedSetting = "outlookconnect";

    // The page "outlookconnector" of server (not owned; may be null),
    // inheriting its kind; the files below the working folder unless given.
    explicit COutlookConnectorPage(CHTTPInterface* server, std::string iniTemplate = kIniTemplate,
                                   std::string setupProgram = kSetupProgram, std::string stub = kStub);

    // This machine's public host for the settings (not owned; null: none).
    CPublicHost* publicHost = nullptr;

    // The installer as an attachment named kDownloadName, no-store; the
    // user's setting kDownloadedSetting set and saved, the download logged
    // to the server's request log. Otherwise a short page that says why
    // nothing was made: 404 while a file it is made of is missing
    // (MissingFile), 403 for a request neither over TLS nor from this
    // machine, 500 without the server's user database or the session's
    // user, or when the set-up program cannot be read or the zip or
    // installer cannot be made. The zip is a temporary file of the working
    // folder, removed before the answer is written.
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;
    // The first of the set-up program and the stub that is no file; "" when
    // both are, so that an installer can be offered.
    std::string MissingFile() const;

    // The connector.ini text for user: the ini template with its tokens
    // (matched by their leading characters) filled in.
    std::string RenderIni(const CUser& user);

private:
    CPageTemplate iniTemplate;
    std::string setupProgram;
    std::string stub;
};
