// The webmail page's folder list "wmfl": the folders of the user's mailbox
// and those other users share with them as a tree whose branches open and
// close, and the choice of the current folder that the message list and
// view show.
#pragma once

#include "webbase/mail_web_page.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CUserMailbox;
class CUserRecord;
class CWebMailPage;

class CWebMailFolderList : public CMailWebPage {
public:
    static constexpr const char* kName = "wmfl";
    static constexpr const char* kNoMailbox = "<TABLE><TR><TD>No MailBox</TD></TR></TABLE>\r\n";

    // owner is not owned and outlives the component; templatePath its
    // template file.
    CWebMailFolderList(CWebMailPage* owner, std::string templatePath);

    // Addressed by "acomp": "act" with a folder path in "prm" (posted form
    // fields; URL-decoded twice, Latin entities decoded; "#<n>"
    // the folder of index n in the list shown): "sf" makes a folder the
    // user may read current (SetCurrentFolder) and opens it, "ef" opens a
    // listed folder, "cf" closes it. 1 when what the list shows changed.
    int HandleRequest(CWebSession* session, CHTTPRequest* request) override;
    // The template sections of the component's size: the size bar, the
    // trees of the standard folders (TWK_FOLDER_DEFAULTLIST) and of the
    // others (TWK_FOLDER_LIST), the current folder's index
    // (TWK_FOLDERSELECTEDID) and the script list (TWK_FOLDER_JSLIST), the
    // entries written from each token's options; other tokens as the page's
    // shared ones. kNoMailbox without a mailbox. 1, or 0 when the template
    // cannot be read.
    int Render(CWebSession* session, CHTTPRequest* request, CStr& out) override;

    // The folders shown, in order: the standard folders (default, drafts,
    // sent), then the mailbox's other folders and the shared ones with
    // their headings, sorted.
    struct Listing {
        std::vector<std::string> paths;
        size_t standardCount = 0;
    };
    Listing ListFolders(CUserMailbox& mailbox, const CUserRecord& user);

    // The open branches' paths.
    const std::set<std::string>& Expanded() const { return expanded; }

private:
    CWebMailPage& MailPage() const;
    // The user's mailbox (held by the component's lease), or null.
    CUserMailbox* UserMailbox(const CUserRecord& user);

    std::set<std::string> expanded;
};
