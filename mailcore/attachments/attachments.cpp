/*
 * Stores the attachments of passing messages, queues an index record for each stored one and can
 * replace them with download links. ProcessInPlace takes a message through this: it settles
 * whether to store and detach, has HandleAttachment deal with each attachment, and then writes
 * what they left in the shared Walk. Configure has to run first, as it opens the store that the
 * expiry pass, the download page and re-indexing work on; without a store a message is left as it
 * is. IdleWork starts the expiry pass at intervals, and Reindex rebuilds the index records from
 * the store alone.
 */
#include "mailcore/attachments/attachments.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/locked_log.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/temp_file.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/string_replace.h"
#include "mailcore/attachments/attach_download_page.h"
#include "mailcore/attachments/attach_record.h"
#include "message/email.h"
#include "message/email_report_detection.h"
#include "net/http_job_client.h"
#include "storage/bin_store.h"
#include "storage/bin_store_secret.h"
#include "storage/storage_result.h"
#include "webbase/web_page_host.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Marks the link files this process adds to a message. HandleAttachment skips parts that carry it
// with a value, so a message that comes through again does not have its link files stored and
// replaced in turn.
constexpr const char kAttachHeader[] = "X-TWK-Attach:";

// Passes over a null counter and a zero amount, so callers can count without testing whether
// statistics exist.
void Add(CStatistic* counter, int64_t amount)
{
    if (counter && amount)
        counter->Add(static_cast<int32_t>(amount));
}

std::string HTMLEscaped(const std::string& text)
{
    CStr out;
    AppendEscaped(out, text, kEscapeHtmlAttribute);
    return out.data ? std::string(out.data, out.length) : std::string();
}

const char* Text(const char* text)
{
    return text ? text : "";
}

// A folder made when missing.
void MakeFolder(const std::string& path)
{
    // Both calls report through the error code instead of throwing. A folder that could not be
    // made shows up later, when a file is to be written into it.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return;
    std::filesystem::create_directories(path, error);
}

}  // namespace

// What the handling of one message's attachments leaves for the end of ProcessInPlace. The two
// flags are set before the first attachment and only read afterwards; texts, shortcuts and the
// count grow with each attachment. The link blocks start with line breaks to set the links off
// from the body text.
struct CAttachments::Walk {
    bool detach = false;
    bool large = false;
    std::string emailRecord;
    std::string indexText;
    CStr textBlock{" \r\n\r\n"};
    CStr htmlBlock{" \r\n"};
    int32_t detachedCount = 0;
    std::vector<std::pair<std::string, std::string>> shortcuts;  // name, content
    bool debug = false;
};

CAttachments::CAttachments() : COstrelClient("Attachments", "attach")
{
    indexName.Set(3, "xml");
    runOnSubmitted = 1;
}

CAttachments::~CAttachments()
{
    // The pass uses the store and this process's log and counters.
    expiry.reset();
}

void CAttachments::Stop()
{
    // The expiry pass is ended before the base class stops, because it still writes to this
    // process's log and counters.
    if (expiry)
        expiry->Stop();
    COstrelClient::Stop();
}

void CAttachments::MountDownloadPage()
{
    // The page is given a plain pointer to the store, so the store has to stay in place for as
    // long as the page can be asked for a file.
    auto page = std::make_unique<CAttachDownloadPage>(store.get(), FolderPath(CAttachDownloadPage::kTemplate));
    // Taken before ownership moves to the web host or to unhostedPage, after which page is null.
    // Configure uses this pointer to switch the page on and off, and to see that it is already
    // mounted.
    downloadPage = page.get();
    if (webPages) {
        page->AddStaticFolders();
        webPages->AddPage(std::move(page));
    } else {
        unhostedPage = std::move(page);
    }
}

void CAttachments::SetWebInterface(const char* serverURL)
{
    // A null URL means no web interface, an empty one an interface without a configured address.
    // Configure refuses to detach in both cases but logs them differently.
    hasWebInterface = serverURL != nullptr;
    webServerURL.Set(serverURL ? static_cast<int32_t>(std::strlen(serverURL)) : 0, serverURL ? serverURL : "");
}

CLog* CAttachments::CreateLog()
{
    return new CLockedLog(GetDisplayName(), 0, 1);
}

std::string CAttachments::FolderPath(const char* relative) const
{
    // An absolute path is returned unchanged. Others are put below the working folder, with
    // backslashes turned into slashes: "attach\files" under "/srv/mail" gives
    // "/srv/mail/attach/files".
    if (relative && relative[0] == '/')
        return relative;
    std::string base = workingFolder.data ? workingFolder.data : "./";
    if (!base.empty() && base.back() != '/')
        base += '/';
    std::string path = base + Text(relative);
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

void CAttachments::RegisterCounters()
{
    CStatistics* manager = GetStatistics();
    if (!manager)
        return;
    struct {
        const char* name;
        CStatistic** slot;
    } counters[] = {
        {"AttachProcess", &processed}, {"Attachments", &stored},  {"AttachSize", &storedKB},
        {"AttachSizeSaved", &savedKB}, {"AttachOffice", nullptr}, {"AttachImage", nullptr},
        {"AttachExpired", &expired},   {"AttachDetach", &detached}, {"AttachDetachSize", &detachedKB},
    };
    for (const auto& counter : counters) {
        // Starts as null for each counter, so a lookup that sets nothing clears the slot, and Add
        // then passes over it.
        CStatistic* stat = nullptr;
        manager->GetStat(kStatAudit, counter.name, &stat);
        if (counter.slot)
            *counter.slot = stat;
    }
}

int64_t CAttachments::GetMemoryUsage(CStr& report)
{
    return COstrelClient::GetMemoryUsage(report) + static_cast<int64_t>(sizeof(*this));
}

std::vector<CMultiplexer*> CAttachments::Multiplexers()
{
    return {&JobClient()};
}

// Can run again on a live process. The order matters: the store path is read before the store is
// opened, and the web address is fetched before the action is settled, since detaching depends on
// it.
int CAttachments::Configure(CConfig* config, CXMLElement* root, int flag)
{
    int result = COstrelClient::Configure(config, root, flag);
    CStr path;
    if (config->GetString(root, ConfigKey("attach:storepath"), path) != -2 && path.length > 0 &&
        (!storePath.data || std::strcmp(path.data, storePath.data) != 0))
        storePath.Set(path.length, path.data);
    // Only a process without a store opens one. Later calls keep the open store, which the expiry
    // pass and the download page point to.
    if (!store) {
        MakeFolder(FolderPath(kTempFolder));
        MakeFolder(FolderPath(kIndexFolder));
        store = std::make_unique<CBinStore>();
        store->CreateLock(1);
        std::string secret;
        if (LoadBinStoreSecret(*config, root, secret) != kStorageOk)
            Log(kLogError, kLogCritical, "Attachment store ids cannot be made: no secret could be stored");
        store->SetIdSecret(secret);
        if (store->Open(FolderPath(storePath.data).c_str(), FolderPath(kTempFolder).c_str()) != kStorageOk) {
            Log(kLogError, kLogCritical, "Could not open attachment store '%s'", storePath.data);
            // With the store gone, ProcessInPlace refuses messages with a reason of its own, and
            // the next Configure tries to open it again.
            store.reset();
        } else {
            expiry = std::make_unique<CAttachExpiry>(*store, *this);
        }
    }

    if (webPages)
        SetWebInterface(webPages->PublicURL());
    int32_t choice = 0;
    config->GetChoice(root, ConfigKey("attach:action"), &choice);
    // A value other than the detach choice counts as storing only, so an unknown setting leaves
    // attachments in the messages.
    action = choice == kAttachStoreAndDetach ? kAttachStoreAndDetach : kAttachStoreOnly;
    if (action == kAttachStoreAndDetach) {
        // A detached attachment can be reached only through its link. Without an interface or an
        // address to build that link from, the action falls back to storing and the message keeps
        // its attachments.
        if (!hasWebInterface) {
            action = kAttachStoreOnly;
            Log(kLogConfig, kLogCritical, "Detaching disabled as no web interface enabled");
        } else if (webServerURL.length == 0) {
            action = kAttachStoreOnly;
            Log(kLogConfig, kLogCritical, "Detaching disabled as no web interface URL configured");
        } else {
            if (!downloadPage)
                MountDownloadPage();
            downloadPage->enabled = true;
            Log(kLogConfig, kLogGeneral, "Detaching enabled, replacing attachments with links to server '%s'",
                webServerURL.data);
        }
    }
    // The page stays mounted and is only switched off, so a later configuration can enable it
    // again without mounting a second one.
    if (action != kAttachStoreAndDetach && downloadPage)
        downloadPage->enabled = false;
    ReadSettings(config, root);
    return result;
}

namespace {

// "\r", "\n" and "\t" written out in a configured text become the characters.
void UnescapeLineBreaks(CStr& text)
{
    if (!text.data)
        return;
    // Works on a copy, since Set below replaces the text being read. A backslash followed by "n"
    // in the setting, two characters, becomes one line feed.
    std::string value(text.data, text.length);
    value = ReplaceAll(std::move(value), "\\r", "\r");
    value = ReplaceAll(std::move(value), "\\n", "\n");
    value = ReplaceAll(std::move(value), "\\t", "\t");
    text.Set(static_cast<int32_t>(value.size()), value.data());
}

}  // namespace

void CAttachments::ReadSettings(CConfig* config, CXMLElement* root)
{
    config->GetChoice(root, ConfigKey("attach:detachlinktype"), &linkType);
    config->GetChoice(root, ConfigKey("attach:detachlinkpos"), &linkPosition);
    config->GetString(root, ConfigKey("attach:detachlinktext"), linkText);
    UnescapeLineBreaks(linkText);
    config->GetString(root, ConfigKey("attach:detachlinkhtml"), linkHTML);
    UnescapeLineBreaks(linkHTML);
    uint32_t directions = 0;
    config->GetFlags(root, ConfigKey("attach:storedirections"), &directions);
    // The configured flags sit one bit higher than the direction bits the criteria use: a setting
    // of 6 becomes 3, and the lowest configured bit is dropped.
    storeCriteria.directions = directions >> 1;
    int32_t on = 0;
    // Detaching has two switches in place of direction flags: the internal one covers inbound and
    // internal mail, the external one outbound and relayed mail.
    if (config->GetBool(root, ConfigKey("attach:detachdirectioninternal"), &on) != -2 && on)
        detachCriteria.directions |= kDirectionInbound | kDirectionInternal;
    // Cleared so that the first switch's value cannot be taken for the second's if the read leaves
    // it alone.
    on = 0;
    if (config->GetBool(root, ConfigKey("attach:detachdirectionexternal"), &on) != -2 && on)
        detachCriteria.directions |= kDirectionOutbound | kDirectionRelayed;
    config->GetBool(root, ConfigKey("attach:detachdownloadpage"), &downloadPageLinks);
    int32_t kilobytes = 0;
    config->GetInt(root, ConfigKey("attach:storeminsize"), &kilobytes);
    // Widened before the multiplication, as the product can pass 32 bits: 4194304 KB are
    // 4294967296 bytes.
    storeMinSize = static_cast<int64_t>(kilobytes) * 1024;
    config->GetInt(root, ConfigKey("attach:detachminsize"), &kilobytes);
    detachMinSize = static_cast<int64_t>(kilobytes) * 1024;
    config->GetInt(root, ConfigKey("attach:detachmintotalsize"), &kilobytes);
    // Unlike the two sizes above this one stays in KB; ProcessInPlace multiplies it by 1024 when
    // it compares.
    detachMinTotalSize = kilobytes;

    // Each read starts from a null pointer and the result replaces the old list, so a setting that
    // yields no list removes the earlier one.
    auto list = [&](const char* key, std::unique_ptr<CSZList>& out) {
        CSZList* read = nullptr;
        config->GetList(root, key, &read);
        out.reset(read);
    };
    list(ConfigKey("attach:storetypes"), storeTypes);
    list(ConfigKey("attach:storeexcludetypes"), storeExcludeTypes);
    list(ConfigKey("attach:detachtypes"), detachTypes);
    list(ConfigKey("attach:detachexcludetypes"), detachExcludeTypes);
    config->GetBool(root, ConfigKey("attach:storecompress"), &storeCompress);

    // Here the present list is handed to the read. Ownership is given up first and taken back from
    // whatever pointer is returned, the same or another, so that no list is owned twice.
    auto wild = [&](const char* key, std::unique_ptr<CWildList>& out) {
        CWildList* read = out.release();
        config->GetWildList(root, key, &read);
        out.reset(read);
    };
    wild(ConfigKey("attach:storenames"), storeNames);
    wild(ConfigKey("attach:storenamesexclude"), storeNamesExcluded);
    wild(ConfigKey("attach:detachnames"), detachNames);
    wild(ConfigKey("attach:detachnamesexclude"), detachNamesExcluded);
    wild(ConfigKey("attach:storesender"), storeCriteria.senders);
    wild(ConfigKey("attach:storesendersexclude"), storeCriteria.sendersExcluded);
    wild(ConfigKey("attach:detachsender"), detachCriteria.senders);
    wild(ConfigKey("attach:detachsenderexclude"), detachCriteria.sendersExcluded);
    wild(ConfigKey("attach:storercpt"), storeCriteria.recipients);
    wild(ConfigKey("attach:storercptsexclude"), storeCriteria.recipientsExcluded);
    wild(ConfigKey("attach:detachrcpt"), detachCriteria.recipients);
    wild(ConfigKey("attach:detachrcptexclude"), detachCriteria.recipientsExcluded);

    int32_t expireChoice = kAttachExpireNone;
    config->GetChoice(root, ConfigKey("attach:storeexpireaction"), &expireChoice);
    // An unknown choice becomes no action, so a bad setting cannot cause stored files to be
    // deleted or moved.
    expireAction = expireChoice == kAttachExpireDelete || expireChoice == kAttachExpireMove ? expireChoice
                                                                                             : kAttachExpireNone;
    int32_t number = 0;
    if (config->GetInt(root, ConfigKey("attach:storeexpiry"), &number) != -2)
        expirySeconds = number;
    config->GetString(root, ConfigKey("attach:storeexpireformat"), expireFormat);
    config->GetString(root, ConfigKey("attach:storeexpireto"), expireTo);
    config->GetString(root, ConfigKey("attach:storeexpireaddress"), expireAddress);
    if (config->GetInt(root, ConfigKey("attach:storealertsize"), &number) != -2)
        alertSizeGB = number;
    if (config->GetInt(root, ConfigKey("attach:storealertcount"), &number) != -2)
        alertCount = number;
    // Makes the next IdleWork start a pass at once with the new settings instead of waiting out
    // the interval.
    nextExpiry = 0;
}

int CAttachments::IdleWork(int idlePasses)
{
    const int busy = COstrelClient::IdleWork(idlePasses);
    const int64_t now = static_cast<int64_t>(time(nullptr));
    if (expiry && now >= nextExpiry) {
        // Set before the start and counted from now, so starts are at least one interval apart
        // however long a pass takes.
        nextExpiry = now + kExpiryInterval;
        expiry->Start(ExpirySettings(), now);
    }
    return busy;
}

// Built anew for each pass, so a pass started after a reconfiguration gets the new values. The
// move target is resolved against the working folder like the store's own path.
AttachExpirySettings CAttachments::ExpirySettings() const
{
    AttachExpirySettings settings;
    settings.action = expireAction;
    settings.expirySeconds = expirySeconds;
    settings.moveTo = FolderPath(Text(expireTo.data));
    settings.alertSizeGB = alertSizeGB;
    settings.alertCount = alertCount;
    settings.expired = expired;
    return settings;
}

int32_t CAttachments::Expire(int64_t now)
{
    // Uses the same settings as the pass IdleWork starts, but with the caller's time. Without an
    // open store there is no expiry object and the result is 0.
    return expiry ? expiry->Run(ExpirySettings(), now) : 0;
}

// Handles one message from the decision to the finished links. Storing is settled first and
// detaching only for messages that are stored, so no link is made for content the store does not
// hold.
void CAttachments::ProcessInPlace(CEmailStore* workStore, CEmail& email)
{
    Add(processed, 1);
    CLog* log = GetLog();
    Walk walk;
    walk.debug = log && log->Passes(kLogMessage, kLogDebug);
    // The report tests decode the subject for themselves, which replaces
    // the text an earlier call returned: the subject is copied after them.
    const bool report = IsNDR(email, kNDRSubject) != 0;
    const bool outOfOffice = !report && IsOutOfOffice(email);
    const std::string subjectText = Text(email.subjectField.GetText("UTF-8"));
    const char* subject = subjectText.c_str();
    const char* name = email.GetName();
    // Doubles as the verdict: text left in it at the end of this chain means the message is not
    // stored. Match fills it on success too, which is why the matching branch clears it after
    // logging. A new refusing branch has to set some text, or the message would be processed.
    std::string reason;
    if (report) {
        Log(kLogMessage, kLogDebug, "Not processing NDR '%s' <%s> for attachments", subject, name);
        reason = "NDR";
    } else if (outOfOffice) {
        Log(kLogMessage, kLogDebug, "Not processing Out of office response '%s' <%s> for attachments", subject, name);
        reason = "Out of office";
    } else if (!store) {
        reason = "no attachment store";
    } else if (storeCriteria.Match(email, GetLocalDomains(), reason)) {
        if (walk.debug)
            Log(kLogMessage, kLogDebug, "Email matched for storage processing '%s' <%s> (%s)", subject, name,
                reason.c_str());
        else
            Log(kLogMessage, kLogFull, "Email matched for storage processing <%s> (%s)", name, reason.c_str());
        reason.clear();
    }
    if (!reason.empty()) {
        Log(kLogMessage, kLogDebug, "Not storing attachments for '%s' <%s> (%s)", subject, name, reason.c_str());
        return;
    }

    if (action == kAttachStoreAndDetach) {
        if (detachCriteria.Match(email, GetLocalDomains(), reason)) {
            walk.detach = true;
            // The limit is in KB: with 1000, a message of 1024000 bytes or more is large. For
            // large messages HandleAttachment drops the minimum size of the single attachment; a
            // limit of 0 makes each message large.
            walk.large = static_cast<int64_t>(email.GetSize()) >= detachMinTotalSize * 1024;
            Log(kLogMessage, kLogDebug, "Email matched for detach processing (%s)", reason.c_str());
        } else {
            Log(kLogMessage, kLogDebug, "Not detaching attachments for email (%s)", reason.c_str());
        }
    }

    // The message's attachments are made durable together while its index
    // records and links are written, and before they leave this process:
    // the job client sends the records only after this returns.
    store->BeginBatch();
    for (CMimeMessage* part = email.FindFirstAttachment(0); part; part = email.FindNextAttachment(part, 0))
        HandleAttachment(email, *part, walk);
    store->SyncAhead();

    // All records of the message go into one file; nothing is queued when no attachment was
    // stored.
    if (!walk.indexText.empty())
        QueueIndexText(email, walk.indexText);
    // Shortcut files are added only now, after the walk over the attachments, so that the loop
    // above does not come upon parts it has just caused.
    for (auto& [shortcutName, content] : walk.shortcuts) {
        CStr data(content.c_str());
        CMimePart* added = nullptr;
        email.AddAttachment("application/octet-stream", "7bit", shortcutName.c_str(), data, nullptr, &added);
        if (added)
            added->SetHeader(kAttachHeader, "added");
        email.SetModified(1);
    }
    // Shortcuts are links in themselves. The other link types get the blocks in the text bodies
    // and also one summary file with the same links, as HTML or as plain text.
    if (walk.detachedCount > 0 && linkType != kAttachLinksShortcut) {
        InsertLinkBlocks(email, walk.textBlock, walk.htmlBlock, linkPosition);
        CStr summary;
        const char* summaryName;
        const char* summaryType;
        if (linkType == kAttachLinksHTMLSummary) {
            summary.AppendSz("<html><title>Replaced attachments</title><body>"
                             "Attached files can be accessed through the following links:<br>");
            summary.Append(walk.htmlBlock.length, walk.htmlBlock.data);
            summary.AppendSz("</body></html>");
            summaryName = "attachments.html";
            summaryType = "text/html";
        } else {
            summary.AppendSz("Attached files can be accessed through the following links:\r\n");
            summary.Append(walk.textBlock.length, walk.textBlock.data);
            summaryName = "attachments.txt";
            summaryType = "text/plain";
        }
        CMimePart* added = nullptr;
        email.AddAttachment(summaryType, "7bit", summaryName, summary, nullptr, &added);
        if (added)
            added->SetHeader(kAttachHeader, "added");
        email.SetModified(1);
    }
    // Closes the batch opened before the walk. No path returns between the two calls, and a new
    // one must not, or the batch would stay open. A failure is only logged: by now the message has
    // been changed and keeps its links.
    if (store->CommitBatch() != kStorageOk)
        Log(kLogWarning, kLogCritical, "Could not make the stored attachments of '%s' <%s> durable", subject, name);
}

// Runs one attachment through the storing tests, stores it, and then through the detaching tests.
// Each early return leaves the attachment in the message; those after AddFile has succeeded leave
// it stored and indexed as well. The tests that need only the part's properties come before its
// content is written to a temporary file.
void CAttachments::HandleAttachment(CEmail& email, CMimeMessage& part, Walk& walk)
{
    const char* mark = part.headerBlock.EditedValue(kAttachHeader);
    if (mark && *mark)
        return;
    const int64_t size = part.GetSize();
    if (size < storeMinSize) {
        Log(kLogMessage, kLogDebug, "Not storing attachment, size %ld<%ld", static_cast<long>(size),
            static_cast<long>(storeMinSize));
        return;
    }
    const char* fileName = part.GetFileName();
    const char* dot = part.GetAttachmentExtension();
    // The pointer is at the dot itself, so ".pdf" gives the type "pdf", and a name that ends in a
    // dot has no type and is not stored.
    if (!dot || !dot[1]) {
        Log(kLogMessage, kLogDebug, "Not storing attachment, could not get file type from filename '%s'",
            Text(fileName));
        return;
    }
    const std::string extension = dot + 1;
    if (!AttachTypePasses(storeTypes.get(), storeExcludeTypes.get(), extension.c_str())) {
        Log(kLogMessage, kLogDebug, "Not storing attachment, file type '%s' not matched", extension.c_str());
        return;
    }
    const std::string name = Text(part.GetAttachmentName());
    if (!AttachNamePasses(storeNames.get(), storeNamesExcluded.get(), name.c_str())) {
        Log(kLogMessage, kLogDebug, "Not storing attachment, file name '%s' not matched", name.c_str());
        return;
    }
    CStr temp;
    std::string tempFolder = FolderPath(kTempFolder);
    if (!MakeTempFileNameStr(temp, tempFolder.c_str()) || !part.SaveContent(temp.data)) {
        Log(kLogWarning, kLogCritical, "Could not extract attachment file '%s' from email to temp file '%s'",
            name.c_str(), Text(temp.data));
        // A failed save can leave part of a file behind, so it is removed whenever a name had been
        // made.
        if (temp.data)
            unlink(temp.data);
        return;
    }
    // Made for the first attachment that gets this far and used again for the others, so a message
    // with nothing to store does not pay for it.
    if (walk.emailRecord.empty())
        walk.emailRecord = BuildEmailRecord(email);
    CStr mediaType;
    part.contentType.GetMediaType(mediaType);
    std::string id;
    uint64_t storedSize = 0;
    CBinStoreEntry entry;
    int32_t added = store->AddFile(name.c_str(), temp.data, Text(mediaType.data), walk.emailRecord.c_str(), &id,
                                   nullptr, &storedSize, storeCompress != 0, &entry);
    if (added < 0) {
        Log(kLogWarning, kLogCritical, "Could not add attachment file '%s' to store (Error:%ld)", name.c_str(),
            static_cast<long>(-added));
        unlink(temp.data);
        return;
    }
    const int64_t sizeKB = size / 1024;
    const int64_t storedKBNow = static_cast<int64_t>(storedSize / 1024);
    Add(stored, 1);
    Add(storedKB, storedKBNow);
    // Content the store already had takes no new space, so its whole size counts as saved.
    // Otherwise it is the difference: 300 KB stored in 120 KB save 180.
    Add(savedKB, added == kBinExisting ? sizeKB : sizeKB - storedKBNow);
    Log(kLogMessage, kLogDebug, "Stored attachment '%s' (%ld bytes)", name.c_str(), static_cast<long>(size));
    // AddFile has filled the entry, and its current index picks the instance whose type, time and
    // name go into the record.
    walk.indexText += BuildIndexRecord(walk.emailRecord, id, entry, entry.current);

    if (!walk.detach)
        return;
    // The minimum holds only in messages that are not large: with a limit of 500 KB, a 40 KB
    // attachment is still detached from a message that reached the total size.
    if (!walk.large && size < detachMinSize) {
        Log(kLogMessage, kLogDebug, "Not detaching attachment, size %ld<%ld", static_cast<long>(size),
            static_cast<long>(detachMinSize));
        return;
    }
    if (!AttachTypePasses(detachTypes.get(), detachExcludeTypes.get(), extension.c_str())) {
        Log(kLogMessage, kLogDebug, "Not detaching attachment, file type '%s' not matched", extension.c_str());
        return;
    }
    if (!AttachNamePasses(detachNames.get(), detachNamesExcluded.get(), name.c_str())) {
        Log(kLogMessage, kLogDebug, "Not detaching attachment, file name '%s' not matched", name.c_str());
        return;
    }
    Detach(email, part, id, storedSize, walk);
}

void CAttachments::Detach(CEmail& email, CMimeMessage& part, const std::string& id, uint64_t storedSize, Walk& walk)
{
    Add(detached, 1);
    Add(detachedKB, static_cast<int64_t>(storedSize / 1024));
    // The part is switched off but stays in the message, so its name can still be read for the
    // link, and InsertLinkBlocks passes over it.
    part.SetActive(0);
    email.SetModified(1);
    ++walk.detachedCount;
    const std::string name = Text(part.GetAttachmentName());
    // The id goes into a query parameter, so it is encoded to keep its characters from ending the
    // parameter. The buffer belongs to this method and is freed once the link has been built; a
    // null result is covered by Text and by free.
    char* encodedId = URLEncode(static_cast<int32_t>(id.size()), id.data());
    std::string link = std::string(Text(webServerURL.data)) + "/att/?act=" +
                       (downloadPageLinks ? "download" : "binfile") + "&prm=" + Text(encodedId);
    std::free(encodedId);
    if (linkType == kAttachLinksShortcut) {
        // The ending is added to the full name, so "report.pdf" becomes "report.pdf.url". The
        // parts are added later by ProcessInPlace, and the text blocks get nothing for this type.
        walk.shortcuts.emplace_back(name + ".url", "[InternetShortcut]\r\nURL=" + link + "\r\n");
        Log(kLogMessage, kLogDebug, "Detached attachment '%s', replacing with shortcut file link to '%s'",
            (name + ".url").c_str(), link.c_str());
        return;
    }
    const std::string text =
        ReplaceAll(ReplaceAll(std::string(Text(linkText.data), linkText.length), "<filename>", name), "<link>", link);
    walk.textBlock.Append(static_cast<int32_t>(text.size()), text.data());
    walk.textBlock.AppendSz("\r\n\r\n");
    // Name and link are escaped for HTML only, not in the plain-text block. A file name with "<"
    // in it cannot open a tag, and the "&" before "prm" in the link becomes "&amp;".
    const std::string html = ReplaceAll(
        ReplaceAll(std::string(Text(linkHTML.data), linkHTML.length), "<filename>", HTMLEscaped(name)), "<link>",
        HTMLEscaped(link));
    walk.htmlBlock.Append(static_cast<int32_t>(html.size()), html.data());
    walk.htmlBlock.AppendSz("\r\n\r\n");
    Log(kLogMessage, kLogDebug, "Detached attachment '%s', replacing with hyperlink '%s'", name.c_str(), link.c_str());
}

void CAttachments::QueueIndexText(CEmail& email, const std::string& text)
{
    // The message name becomes a file name here, so characters that do not belong in one are dealt
    // with first. A later write under the same name replaces the earlier file.
    CStr safe(email.GetName());
    safe.SanitizeFileName(0, 1);
    std::string path = FolderPath(kIndexFolder) + Text(safe.data) + ".xml";
    {
        // The inner block closes the stream before the file is queued, so the job does not start
        // from text still held in the buffer.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file) {
            Log(kLogWarning, kLogCritical, "Could not write attachment index file '%s'", path.c_str());
            return;
        }
    }
    QueueForIndex(location, {path});
}

// Writes one file for each stored content, with the records of all its live instances, and queues
// them together. The e-mail attributes come from the text kept with each instance, so the original
// messages are not needed.
int32_t CAttachments::Reindex(std::vector<std::string>* written)
{
    if (!store)
        return 0;
    std::vector<std::string> files;
    int32_t records = 0;
    std::string folder = FolderPath(kIndexFolder);
    MakeFolder(folder);
    store->ForEachEntry([&](CBinStoreEntry& entry) {
        std::string text;
        for (size_t i = 0; i < entry.instances.size(); ++i) {
            // Removed instances are passed over but keep their place in the count: the index used
            // for the id and the record is the position in the full list.
            if (entry.instances[i].flg & kBinInstanceRemoved)
                continue;
            const int32_t index = static_cast<int32_t>(i);
            text += BuildIndexRecord(entry.instances[i].text, store->InstanceId(entry, index), entry, index);
            ++records;
        }
        // Ends the work on this entry only: content whose instances are all removed gets no file.
        if (text.empty())
            return;
        std::string path = folder + "reindex_" + entry.contentName + ".xml";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
        if (file)
            files.push_back(path);
    });
    QueueForIndex(location, files);
    Log(kLogMessage, kLogGeneral, "Reindexing %ld stored attachments", static_cast<long>(records));
    // The list is moved out only after it has been queued, as it is empty or unspecified
    // afterwards.
    if (written)
        *written = std::move(files);
    return records;
}
