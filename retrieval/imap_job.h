// The job an IMAP session runs: the operations that download a folder,
// list folders, upload a message and idle, the account data the session
// gathers for it (selected folder, capabilities, folders, FETCH data), the
// readers of the server's untagged data that fill it, and its XML form.
#pragma once

#include "retrieval/eml_job.h"
#include "retrieval/imap_folder.h"
#include "retrieval/imap_untagged.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CIMAPCaps;

// Session states an IMAP job's operations name as their verbs.
enum IMAPVerb : int32_t {
    kIMAPCommand = 1,
    kIMAPCapability = 2,
    kIMAPNoop = 4,
    kIMAPLogin = 6,
    kIMAPLogout = 7,
    kIMAPSelect = 8,
    kIMAPCreate = 10,
    kIMAPDelete = 11,
    kIMAPRename = 12,
    kIMAPSubscribe = 13,
    kIMAPUnsubscribe = 14,
    kIMAPList = 15,
    kIMAPLsub = 16,
    kIMAPAppend = 18,
    kIMAPExpunge = 21,
    kIMAPFetch = 23,       // also the UID sub-command
    kIMAPStore = 24,       // also the UID sub-command
    kIMAPCopy = 25,        // also the UID sub-command
    kIMAPUid = 26,
    kIMAPIdle = 27,
    kIMAPIdleEnd = 28,
    kIMAPStartTLS = 29,
    kIMAPEnumerateMail = 39,
    kIMAPEnumerateFolders = 40,
    kIMAPWait = 41,
    kIMAPData = 43,
    kIMAPIdleWait = 45,
    kIMAPAppendData = 46,
    kIMAPGreeting = 38,
    kIMAPFinished = 512,
};

inline constexpr const char* kUIDListGet = "<UIDLISTGET>";
inline constexpr const char* kUIDListEntry = "<UIDLISTENTRY>";
inline constexpr const char* kFolderListEntry = "<FOLDERLISTENTRY>";

class CIMAPJob : public CEmlJob {
public:
    static constexpr int32_t kProtocol = 1;
    // FETCH data lists a job holds at most; further ones are dropped.
    static constexpr size_t kMaxHeaderLists = 10000;

    CStr selectedFolder;     // set when a SELECT succeeded
    CStr lastSelect;         // the folder of the last SELECT operation added
    std::unique_ptr<CEmailFolderList> folders;  // null until a LIST or LSUB answer
    int32_t folderCursor = 0;
    const CIMAPCaps* caps = nullptr;            // the session's; null until its first CAPABILITY
    std::unique_ptr<std::vector<IMAPFetchItems>> headers;  // FETCH data lists; null when none
    // The account allows LOGIN over a connection without TLS to a server
    // that is not on this host.
    bool plainLoginAllowed = false;

    CIMAPJob(CEmailProtClientManager* manager, const char* accountId, const char* jobId, time_t now);
    ~CIMAPJob() override;

    // Operation builders (each appends).
    //
    // A CAPABILITY first while the job has no capabilities; then a SELECT of
    // folder unless it is the folder of the last SELECT added.
    void AddSelectOp(const char* folder, int32_t notify, int32_t onSuccess, int32_t onFailure, int32_t subCommand,
                     int32_t value);
    // LSUB (withLSUB) then LIST with the command word and the quoted
    // reference and pattern.
    void AddListFoldersOps(bool withLSUB, const char* command, const char* pattern, int32_t notify);
    // Downloads every message of folder: SELECT, the UID list, each message
    // (FLAGS and INTERNALDATE as asked) and, with remove above 0, its
    // deletion, then EXPUNGE. localFolder (may be null) takes the messages
    // as .eml files instead of the manager; it is created when missing.
    void AddDownloadOps(const char* folder, const char* localFolder, int32_t remove, bool fetchFlags,
                        bool fetchDate);
    // APPEND of size bytes of stream to folder. flags (blank-separated, may
    // be null) and date (an IMAP date-time, may be null) are sent only when
    // they match the IMAP grammar.
    void AddAppendOp(const char* folder, const char* flags, const char* date, int64_t size,
                     std::unique_ptr<CStream> stream, int32_t notify);
    // SELECT (folder, else the selected folder, else "INBOX"), IDLE, end IDLE.
    void AddIdleOps(const char* folder, int32_t notify);
    void AddLogoutOp();
    // Drops the IDLE still to come (with everything after it) so that new
    // work can be appended; with the IDLE current, every operation.
    void ResetForNextWork();

    // Whether the current operation is the IDLE.
    bool IsIdleCurrent() const;
    // Whether an IDLE is current or still to come.
    bool IdlesAhead() const;
    const char* GetFolder() override { return selectedFolder.length > 0 ? selectedFolder.data : nullptr; }

    // Reads the untagged lines at the start of text (up to the first other
    // line) and takes the LIST or LSUB lines among them into the folder list
    // (a LIST answer, when final, is told to the manager); the bytes read.
    size_t ParseFolderList(std::string_view text, bool isList, bool final);
    // Reads the untagged lines at the start of text (up to the first other
    // line): folder counts go to the manager's OnFolderStatus, FETCH data
    // lists to the job's lists and the manager's OnHeadersOfFolder.
    // consumed: the bytes read. Answers kEmlNoManager when the manager
    // did, else 0.
    int ParseUntagged(std::string_view text, bool final, size_t& consumed);

    // The "<job type=\"imap\" ...>" element (never "/>").
    void WriteXML(CStr* out, bool withOps) override;
    // Each operation's element begins "<op " (two blanks before its first
    // attribute).
    void WriteOpsXML(CStr* out) override { WriteOpsXMLOpenedBy(out, "<op "); }
    void AppendDebugText(CStr* out, bool withOps) override;

    // Writes a fetched message as an .eml file into the operation's local
    // folder: named after its subject and UID, with "X-TWK-IMAPFlags:" and
    // "X-TWK-IMAPDate:" added when they are well-formed. messageFile: the
    // stream is a message file of a store (else raw content). False when
    // it could not be written.
    bool StoreFetchedMessage(const CEmlOp& op, const CEmlUIDMsg& entry, std::unique_ptr<CStream>& stream,
                             const char* flags, const char* date, bool messageFile);
    // A UID-list line "* n FETCH (... UID u ... FLAGS (...))": true with
    // the entry unless the flags hold \Deleted or there are none.
    bool ParseUIDLine(const std::string& line, const char* folder, std::unique_ptr<CEmlUIDMsg>& entry) override;

private:
    void TellHeaders(bool final, int& answer);
};
