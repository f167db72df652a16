// The censor process: looks for disallowed phrases in the subject and the
// decoded text of messages and, as configured, masks them, marks the
// subject, blocks the message or keeps a copy in the Censored Store, and
// alerts the administrators when that store fills to a set count.
#pragma once

#include "mailcore/pipeline/email_process.h"
#include "mailcore/stores/store_owner.h"
#include "storage/email_header_store.h"

#include <cstdint>
#include <memory>
#include <string>

class CKeptMailStore;
class CMimePart;
class CPhraseList;
class CStatistic;
class CWildList;

class CCensor : public CEmailProcess, public CStoreOwner {
public:
    // Action bits of "censoraction".
    enum : uint32_t { kBlock = 2, kHide = 4, kMark = 8, kCopy = 0x10 };
    // Text parts are looked through in windows of this many bytes.
    static constexpr int32_t kWindow = 0x20000;

    // "Censor" / censor; the Censored Store's rows go to headers (not
    // owned), by default the process's header database.
    explicit CCensor(CEmailHeaderStore& headers = CEmailHeaderStore::Global());
    ~CCensor() override;

    // The message, masked or marked as configured, or null when it was
    // blocked (deleted, or moved into the Censored Store).
    std::unique_ptr<CEmail> ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email) override;
    // Reads the section's settings and opens the Censored Store when its
    // folder is set and differs from the open one. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    void RegisterCounters() override;

    // Index of a content phrase found in the decoded text of part and its
    // children, kMailcoreNotFound when none: a multipart/alternative answers with its first
    // body unless that finds nothing, any other multipart with the last
    // child that found one. With the hide action every phrase found in a
    // text part is masked there (an encoded part is encoded again).
    int32_t ScanContent(CEmail* email, CMimePart* part);

    // The Censored Store, or null before a folder was configured.
    CEmailStore* GetCensoredStore() const;
    // The store administration sees the Censored Store once it is open.
    CStoreOwner* StoreOwner() override { return this; }
    int32_t GetExposedStoreCount() override { return GetCensoredStore() ? 1 : 0; }
    CEmailStore* GetExposedStore(int32_t index) override { return index == 0 ? GetCensoredStore() : nullptr; }
    const char* GetStoreSection() override { return "censor"; }

private:
    // One text part; ScanContent's result for it.
    int32_t ScanTextPart(CEmail* email, CMimePart* part);
    // Masks or looks for the subject phrases in the subject; the index of
    // the phrase found, kMailcoreNotFound for none.
    int32_t CheckSubject(CEmail* email, bool& hidden);
    // Puts the mark text before the subject.
    void Mark(CEmail* email);
    void Count(CStatistic* counter);

    std::unique_ptr<CKeptMailStore> keptStore;
    uint32_t actions = 0;
    uint32_t types = 0;
    std::unique_ptr<CPhraseList> contentPhrases;
    std::unique_ptr<CPhraseList> subjectPhrases;  // null: the content phrases serve
    std::string markText = "Censored:";
    std::string hideText = "********";
    std::unique_ptr<CWildList> allowedFrom;
    int64_t maxSize = 0;
    int64_t maxUpTo = 0;
    CStatistic* processedCounter = nullptr;
    CStatistic* censoredCounter = nullptr;
    CStatistic* markedCounter = nullptr;
};
