// One push account of IMAP Push: the recipients it serves, how it maps a
// message's folder to the account's folder, where and as whom it logs in,
// and its own queue of messages waiting for upload (a store folder of its
// own, with the names not yet handed to a session).
#pragma once

#include "foundation/text/binstr.h"
#include "net/auth_info.h"
#include "net/host_port.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CEmailStore;

// One folder-map entry: a folder matching pattern (wildcards, any case)
// goes to folder instead.
struct CIMAPFolderMap {
    std::string pattern;
    std::string folder;
};

class CIMAPPushRule {
public:
    CStr name;
    bool enabled = false;
    bool copy = false;                     // the recipient stays on the message
    bool plainLoginAllowed = false;        // LOGIN may go without TLS to a server off this host
    std::vector<std::string> recipients;   // address patterns (wildcards, any case)
    std::vector<CIMAPFolderMap> folderMap;
    CAuthInfo credentials;                 // mechanism 4 (LOGIN), user and password
    CHostPort endpoint;
    std::unique_ptr<CEmailStore> store;    // the queue folder; null until opened

    CIMAPPushRule();
    ~CIMAPPushRule();
    CIMAPPushRule(const CIMAPPushRule&) = delete;
    CIMAPPushRule& operator=(const CIMAPPushRule&) = delete;

    // Whether the whole address matches one of the recipient patterns.
    bool MatchesRecipient(const char* address) const;
    // The folder a message goes to: headerFolder (the message's own choice;
    // null or empty: "INBOX"), then each map entry in order, an entry whose
    // pattern matches the folder so far replacing it with its target.
    std::string TargetFolder(const char* headerFolder) const;
    // Adds entries "pattern:folder" (cut at the first ':'); an entry without
    // ':' is skipped.
    void AddFolderMapEntry(const char* entry);

    // The queue. Messages enter the store and the pending list together;
    // a message handed to a session waits in flight until the server took
    // it (then it leaves the store) or the session failed (then it is
    // pending again, at the front).
    //
    // Opens the store on folder (made when missing; its files named with
    // prefix, which must be safe as a file name) and lists the messages it
    // holds as pending, except the names in carriedInFlight, which stay in
    // flight (a session of the previous configuration still carries them).
    bool OpenQueue(const std::string& folder, const std::string& prefix,
                   const std::set<std::string>& carriedInFlight);
    void AddPending(const std::string& messageName) { pending.push_back(messageName); }
    // The name of the next pending message, moved in flight; "" when none.
    std::string TakeNextPending();
    bool HasPending() const { return !pending.empty(); }
    // The server took the message: it leaves flight and the store.
    void Uploaded(const std::string& messageName);
    // The session carrying the message failed: it is pending again.
    void UploadFailed(const std::string& messageName);
    // The message cannot be sent (its file cannot be read): it leaves the
    // queue but stays in the store for the administrator.
    void SetAside(const std::string& messageName) { inFlight.erase(messageName); }
    const std::set<std::string>& InFlight() const { return inFlight; }
    size_t PendingCount() const { return pending.size(); }

private:
    std::deque<std::string> pending;
    std::set<std::string> inFlight;
};
