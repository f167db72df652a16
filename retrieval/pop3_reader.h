// The POP3 Reader component ("POP3 Reader", section "pop3reader"): collects
// mail from external POP3 and IMAP accounts through its manager, whose two
// clients the main loop polls. It keeps the users' own downloads in line
// with the user database, offers users the defaults of a new download,
// answers POP3ACCOUNTRESET and IMAPFOLDERS, and counts what it fetched.
// Main loop thread only (IMAPFOLDERS lists on a worker of its own).
#pragma once

#include "core/service/component.h"
#include "host/admin_verbs.h"
#include "mailcore/pipeline/mail_store_user.h"
#include "mailcore/app/multiplexer_owner.h"
#include "mailcore/app/user_change_listener.h"
#include "retrieval/pop3_reader_manager.h"

#include <cstdint>
#include <string>

class CAdminReply;
class CHTTPRequest;
class CLocalAddressTable;
class CUserDatabase;
class CUserRecord;
class CWebPageHost;

// What a user's new download starts from.
struct CPOP3UserDefaults {
    bool webUI = false;
    std::string server;
    std::string protocol;
    std::string action;
    int32_t port = 110;
    int32_t ssl = 0;
    int32_t scheduleMinutes = 30;
    int32_t expireDays = 1;
};

class CPOP3Reader : public CServiceAppComponent,
                    public CMailStoreUser,
                    public CMultiplexerOwner,
                    public CAdminVerbSource,
                    public CUserChangeListener {
public:
    static constexpr const char* kCounterMessages = "EmailPOP3Downloaded";
    static constexpr const char* kCounterKBytes = "EmailPOP3DownloadedKBytes";

    // All may be null; none is owned. uidFolder: where UID files live.
    CPOP3Reader(CUserDatabase* userDB, const CLocalAddressTable* localAddresses, CWebPageHost* webPages,
                std::string uidFolder = "./data/pop3/");
    ~CPOP3Reader() override;

    // Reads the per-user defaults and the manager's settings; adds the
    // settings page when users may set up their own downloads. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    void Start() override;
    void Stop() override;
    void RegisterCounters() override;
    // Every fourth idle pass the users' downloads are synchronised; 1 when
    // that ran, so that other idle work keeps its passes.
    int IdleWork(int idlePasses) override;
    int64_t GetMemoryUsage(CStr& report) override;
    CMailStoreUser* MailStoreUser() override { return this; }
    void ConnectStores(CMailStores& stores, CEmailProcessor* processor) override;
    CMultiplexerOwner* MultiplexerOwner() override { return this; }
    std::vector<CMultiplexer*> Multiplexers() override;
    // POP3ACCOUNTRESET, IMAPFOLDERS.
    CAdminVerbSource* VerbSource() override { return this; }
    void AddVerbs(CAdminVerbs& verbs) override;
    // A new user gets the download defaults; the next synchronisation looks.
    CUserChangeListener* UserChangeListener() override { return this; }
    void OnUserChanged(CUserRecord* user, bool isNew) override;

    // Sets each download setting of user that is missing or empty from the
    // defaults.
    void FillUserDefaults(CUserRecord& user) const;

    int32_t ResetAccountVerb(CHTTPRequest* request, CAdminReply* reply);
    int32_t FolderListVerb(CHTTPRequest* request, CAdminReply* reply);

    CPOP3ReaderManager& Manager() { return manager; }
    const CPOP3UserDefaults& UserDefaults() const { return defaults; }
    bool HasSettingsPage() const { return settingsPage != nullptr; }

private:
    void AddSettingsPage();

    CPOP3ReaderManager manager;
    CPOP3UserDefaults defaults;
    CUserDatabase* userDB;
    CWebPageHost* webPages;
    class CWebPage* settingsPage = nullptr;  // owned by webPages
};
