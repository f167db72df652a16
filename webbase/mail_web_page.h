// The web component base of the mail pages (the archive's query list and
// viewer, webmail's components): a page component of a web session with
// the page that owns it, its template file, the folder and message it works
// on, and its lease on the user's mailbox.
#pragma once

#include "webbase/page_template.h"
#include "webbase/web_component.h"
#include "users/mailbox/mailbox_lease.h"

#include <cstdint>
#include <string>

class CWebPage;

class CMailWebPage : public CWebComponent {
public:
    // owner is not owned and outlives the component; name is the
    // component's id ("acomp"); its output is rendered afresh each time.
    CMailWebPage(CWebPage* owner, const std::string& name, std::string templatePath);
    ~CMailWebPage() override;

    CWebPage* Owner() const { return owner; }
    CPageTemplate& Template() { return componentTemplate; }

    std::string folder;       // the current folder's name; empty for none
    std::string uid;          // the current message's id; empty for none
    int32_t composeCopy = -1;  // the compose copy number; -1 for none
    CMailboxLease mailbox;     // keeps the user's mailbox loaded while the component works on it

private:
    CWebPage* owner;
    CPageTemplate componentTemplate;
};
