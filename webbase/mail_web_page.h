// The web component base of the mail pages (the archive's query list and
// viewer, webmail's components): the page that owns the component, its
// name, its template, the folder and message it works on, and its lease on
// the user's mailbox.
#pragma once

#include "webbase/page_template.h"
#include "users/mailbox/mailbox_lease.h"

#include <cstdint>
#include <string>

class CWebPage;

class CMailWebPage {
public:
    // owner is not owned and outlives the component.
    CMailWebPage(CWebPage* owner, std::string name, std::string templatePath);
    CMailWebPage(const CMailWebPage&) = delete;
    CMailWebPage& operator=(const CMailWebPage&) = delete;
    virtual ~CMailWebPage();

    CWebPage* Owner() const { return owner; }
    const std::string& Name() const { return name; }
    CPageTemplate& Template() { return componentTemplate; }

    std::string folder;       // the current folder's name; empty for none
    std::string uid;          // the current message's id; empty for none
    int32_t composeCopy = -1;  // the compose copy number; -1 for none
    CMailboxLease mailbox;     // keeps the user's mailbox loaded while the component works on it

private:
    CWebPage* owner;
    std::string name;
    CPageTemplate componentTemplate;
};
