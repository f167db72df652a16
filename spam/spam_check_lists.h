// The lists the spam check matches messages against: the eight check lists
// of the configuration, the downloaded expression lists (kept fresh by the
// file-cache updater while updates are on) and the DNS block lists of
// linked hosts.
#pragma once

#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_check.h"

#include <cstdint>
#include <functional>
#include <memory>

class CConfig;
class CDNSBlockList;
class CHTTPCachedFile;
class CHTTPFileCacheUpdater;
class CRuleExpr;
class CServiceAppComponent;
class CXMLElement;

class CSpamCheckLists {
public:
    // The eight check lists, in the order the configuration builds them.
    enum CheckList : int32_t {
        kCheckURL,
        kCheckHostedImage,
        kCheckContent,
        kCheckSubject,
        kCheckFrom,
        kCheckAttachment,
        kCheckMailer,
        kCheckHeader,
        kCheckListCount
    };
    // A memory report's item: its name and bytes.
    using MemoryItem = std::function<void(const char* name, int64_t bytes)>;

    // owner (the blocker, which outlives the lists) gives the log and owns
    // the update files it hands to the updater.
    explicit CSpamCheckLists(CServiceAppComponent& owner);
    ~CSpamCheckLists();

    // Builds each check list from its five keys (allow, weight, mark, block,
    // delete) or, when none is set, from its older phrase keys; a list
    // without any entry does not exist.
    void Build(const CConfig& config, CXMLElement* root);
    // With an updater, updates on and an update host: each update file not
    // handed to the updater yet is, and the updater takes the proxy.
    void ConfigureUpdates(const CSpamBlockerSettings& settings);
    // Compiles each update file that is new or was updated (from the
    // updater's copy, else from data/); a list that matches every message or
    // holds no expression is refused with a warning.
    void ReadUpdates();
    // The zones of linked hosts into the URL block list, made or emptied;
    // without zones it is deleted.
    void ConfigureURLBlockList(const CSpamBlockerSettings& settings);
    // Keeps the updater (borrowed; null forgets the update files it held).
    void SetUpdater(CHTTPFileCacheUpdater* fileUpdater);

    // The check list, null while it has no entry.
    CSpamCheck* Get(CheckList which) const { return checks[which].get(); }
    // The compiled expressions of an update file, null while there are none.
    CRuleExpr* Expressions(SpamUpdateFile which) const { return updateExpressions[which].get(); }
    // The DNS block lists of linked hosts, null while no zone is configured.
    CDNSBlockList* URLBlockList() const { return urlBlockList.get(); }
    // Whether an update file is being kept fresh by the updater.
    bool FetchesUpdates() const { return updateFiles[0] != nullptr; }

    // The check lists' items of a memory report, in the report's order.
    void ReportCheckMemory(const MemoryItem& item) const;
    // The update files' items, then the compiled expressions' items.
    void ReportUpdateMemory(const MemoryItem& item) const;

private:
    CServiceAppComponent& owner;
    std::unique_ptr<CSpamCheck> checks[kCheckListCount];
    std::unique_ptr<CRuleExpr> updateExpressions[kUpdateFileCount];
    CHTTPCachedFile* updateFiles[kUpdateFileCount] = {};  // owned by the updater
    CHTTPFileCacheUpdater* updater = nullptr;
    std::unique_ptr<CDNSBlockList> urlBlockList;
};
