// The blocker process: applies the mail policy to each message. It removes
// disallowed recipients and blocks messages by sender, sender display name,
// header recipients, mail client, required, allowing and disallowed phrases
// in subject and content, and attached file types (or removes matching
// attachments). A blocked message is deleted or moved into the Blocked
// Store; the sender, the administrators or a forwarding address can be
// told by a notice.
#pragma once

#include "mailcore/pipeline/email_process.h"
#include "mailcore/stores/store_owner.h"
#include "message/email_address_list.h"
#include "message/ndr_settings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEmailHeaderStore;
class CKeptMailStore;
class CRuleExpr;
class CStatistic;
class CUserDatabase;
class CWildList;
class CWildSubList;

// What the checks found out about one message.
struct BlockerVerdict {
    CStr reason;   // for the log, the kept message and the notice
    CStr advice;   // kept with the message
    std::vector<std::string> kept;   // recipients on the allowed list; they keep the message
    CEmailAddressList removed;       // recipients removed as disallowed
    CEmailAddressList blockedFor;    // recipients the message was blocked for
    bool blocked = false;
    bool changed = false;
    bool contentAllowed = false;

    // The first block sets both texts; later ones change nothing.
    void Block(const char* reasonText, const char* adviceText);
    // Clears both texts and the block.
    void Allow();
};

class CBlocker : public CEmailProcess, public CStoreOwner {
public:
    // Action bits of "action".
    enum : uint32_t { kTellSender = 2, kKeep = 8, kTellAdministrators = 0x10, kForward = 0x20 };
    // "attachments" choice that removes a matching attachment (0 is off,
    // any other blocks the message).
    static constexpr int32_t kAttachmentRemove = 2;
    // The message text is looked through in windows of this many bytes.
    static constexpr int32_t kWindow = 0x20000;

    // "Blocker" / blocker. The Blocked Store's rows go to headers; userDB
    // answers the automatic white list (null: none). Neither is owned.
    CBlocker(CEmailHeaderStore& headers, CUserDatabase* userDB);
    ~CBlocker() override;

    // The message (with fewer recipients or attachments), or null when it
    // was deleted or moved into the Blocked Store.
    std::unique_ptr<CEmail> ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email) override;
    // Rebuilds every list and expression, loads the notice settings and
    // opens the Blocked Store (with the keep action) when its folder
    // changed. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    void RegisterCounters() override;

    // Walks the envelope recipients from the last to the first: one the
    // allowed list matches is added to kept and stays; one the disallowed
    // list matches leaves To:, Cc: and the envelope and is added to
    // removed. The number of envelope recipients left.
    static int32_t FilterRecipients(CEmail* email, const CWildList* allowed, const CWildList* disallowed,
                                    CEmailAddressList& removed, std::vector<std::string>& kept);
    // Removes every envelope recipient that is not in list (exact compare)
    // from To:, Cc: and the envelope into removed; the number left.
    static int32_t RemoveRecipientsNotIn(CEmail* email, const std::vector<std::string>& list,
                                         CEmailAddressList& removed);

    // Adds "\"name\" <address>" (or "<address>" without a name other than
    // the address itself) to list.
    static void AddNamedAddress(CEmailAddressList& list, const char* name, const char* address);

    // The content step alone: the required, allowing and disallowed content
    // phrases in the message text, read in windows up to the scan limit.
    void CheckContent(CEmail* email, BlockerVerdict& verdict);

    // The Blocked Store, or null while it is not open.
    CEmailStore* GetBlockedStore() const;
    // The notice settings (the return-message template of the store).
    const CNDRSettings& GetNoticeSettings() const { return notice; }
    // The store administration sees the Blocked Store once it is open, and
    // returns its messages with the notice settings.
    CStoreOwner* StoreOwner() override { return this; }
    int32_t GetExposedStoreCount() override { return GetBlockedStore() ? 1 : 0; }
    CEmailStore* GetExposedStore(int32_t index) override { return index == 0 ? GetBlockedStore() : nullptr; }
    const char* GetStoreSection() override { return "blocker"; }
    const CNDRSettings* GetReturnTemplate() override { return &notice; }

private:
    // Steps of ProcessEmail, in their order; each may block.
    void CheckSender(CEmail* email, BlockerVerdict& verdict);
    void CheckHeaderRecipients(CEmail* email, BlockerVerdict& verdict);
    void CheckMailer(CEmail* email, BlockerVerdict& verdict);
    // False when an allowing subject phrase ended the checks.
    bool CheckSubject(CEmail* email, BlockerVerdict& verdict);
    void CheckAttachments(CEmail* email, BlockerVerdict& verdict);
    // The blocked message's recipients into the blocked-for list.
    void ApplyBlock(CEmail* email, BlockerVerdict& verdict);
    void SendNotice(CEmailStore* workStore, CEmail* email, BlockerVerdict& verdict);
    // Keeps the message (or a copy) in the Blocked Store; null when the
    // message is gone from processing.
    std::unique_ptr<CEmail> Keep(CEmailStore* workStore, std::unique_ptr<CEmail> email, BlockerVerdict& verdict);
    void Count(CStatistic* counter);

    CUserDatabase* userDB;
    std::unique_ptr<CKeptMailStore> keptStore;
    CNDRSettings notice;
    uint32_t actions = 0;
    int32_t adviseUser = 0;
    std::string forwardAddress;
    std::unique_ptr<CWildList> allowedFrom;
    int32_t autoAllowFrom = 0;
    std::unique_ptr<CWildList> disallowedFrom;
    std::unique_ptr<CWildSubList> senderPhrases;
    int32_t senderRequired = 0;
    std::unique_ptr<CWildList> allowedRecipients;
    std::unique_ptr<CWildList> disallowedRecipients;
    int32_t validRecipients = 0;
    int32_t undisclosedRecipients = 0;
    int32_t blockMultiple = 0;
    int32_t multipleLimit = 0;
    int32_t mailers = 0;
    std::unique_ptr<CWildSubList> allowedMailers;
    std::unique_ptr<CWildSubList> disallowedMailers;
    std::unique_ptr<CRuleExpr> requiredSubject;
    std::unique_ptr<CRuleExpr> allowSubject;
    std::unique_ptr<CRuleExpr> disallowSubject;
    std::unique_ptr<CRuleExpr> requiredContent;
    std::unique_ptr<CRuleExpr> allowContent;
    std::unique_ptr<CRuleExpr> disallowContent;
    int32_t contentOverlap = 256;
    int32_t attachmentAction = 0;
    std::unique_ptr<CWildList> attachmentMatches;
    int64_t checkMaxSize = 0;
    int64_t checkMaxUpTo = 0;
    CStatistic* processedCounter = nullptr;
    CStatistic* blockedCounter = nullptr;
};
