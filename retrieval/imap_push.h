// IMAP Push: the e-mail process that copies or moves passing mail into IMAP
// accounts. Each push rule names the recipients it serves; a message for
// one of them is queued in the rule's own folder and appended to the
// account's mailbox by the manager's IMAP client, which the main loop polls
// while the process is enabled. A rule that moves takes the recipient off
// the message; a message left without recipients is consumed.
#pragma once

#include "mailcore/pipeline/mail_store_user.h"
#include "mailcore/app/multiplexer_owner.h"
#include "mailcore/pipeline/email_process.h"
#include "retrieval/imap_manager.h"

#include <memory>
#include <vector>

class CIMAPPush : public CEmailProcess,
                  public CMultiplexerOwner,
                  public CMailStoreUser,
                  private CIMAPPushErrorListener {
public:
    CIMAPPush();
    ~CIMAPPush() override;

    // The process's own settings (priority), then the manager's: rules and
    // client. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // The manager's per-message hook (CIMAPManager::ProcessEmail).
    std::unique_ptr<CEmail> ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email) override;
    // "EmailIMAPPushed" and "EmailIMAPPushedKBytes".
    void RegisterCounters() override;
    // The manager's IMAP client.
    CMultiplexerOwner* MultiplexerOwner() override { return this; }
    std::vector<CMultiplexer*> Multiplexers() override;
    int64_t GetMemoryUsage(CStr& report) override;
    // The processor's work store, where notices are made.
    CMailStoreUser* MailStoreUser() override { return this; }
    void ConnectStores(CMailStores& stores, CEmailProcessor* processor) override;

    CIMAPManager& Manager() { return manager; }

private:
    // With "imappush:imaperroradmin" on: a notice to the administrators
    // (subject, content and sender as configured; the rule and the error
    // follow the content).
    void OnRuleDisabled(const char* rule, const char* errorText) override;

    CIMAPManager manager;
    CEmailStore* noticeStore = nullptr;  // not owned
};
