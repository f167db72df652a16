// The per-user mail store as a whole: the root directory (default
// "data/mailroot/") with one mailbox directory per user
// (<domain>/<first letter>/<user>/, lower-cased), the table of mailboxes
// found there, the optional access trace "logs/mailbox.track" and the
// "EmailBoxMaintenance" thread that compacts the mailboxes.
//
// Thread safety: the mail root lock guards the table and the mailbox under
// maintenance. Lock order: mail root, mailbox, folder. The maintenance pass
// lets the root lock go while a mailbox compacts; DeleteMailbox refuses the
// mailbox it visits.
#pragma once

#include "users/mailbox/mail_root_listener.h"
#include "users/mailbox/mailbox_track_file.h"
#include "users/mailbox/user_mailbox.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CStr;

class CEmail;
class CMailSource;
class CMailboxMaintenance;
class CThread;
class CUser;
class CUserDatabase;

// A folder another user shares: its owner's user name and e-mail address,
// and the folder (owned by the owner's mailbox).
struct CSharedFolder {
    std::string ownerName;
    std::string ownerEmail;
    CMailFolderStore* folder = nullptr;
};

class CMailRoot {
public:
    static constexpr int kUnloadCheckEvery = 50;
    static constexpr int64_t kLoadedMemoryLimit = 0x2000000;

    CMailRoot();
    virtual ~CMailRoot();
    CMailRoot(const CMailRoot&) = delete;
    CMailRoot& operator=(const CMailRoot&) = delete;

    // Told of address-book changes and of the root's end (not owned; null:
    // nobody).
    void SetListener(CMailRootListener* told) { listener = told; }
    // Makes the mailboxes' filter rules (not owned); set before Open.
    void SetRuleMaker(CMailboxRuleMaker* maker) { ruleMaker = maker; }
    // Set before Open: maintenance starts the thread; create-on-delivery
    // lets Deliver create missing mailboxes.
    void SetMaintenance(bool on) { maintenance = on; }
    void SetCreateOnDelivery(bool on) { createOnDelivery = on; }
    void SetCompressFlags(int folders, int inboxAndDrafts);
    void SetSpecialFolderNames(const std::string& inbox, const std::string& drafts, const std::string& sent);
    // Opens or closes the trace at tracePath (default "logs/mailbox.track").
    bool SetTracking(bool on, const std::string& tracePath = "logs/mailbox.track");

    // Takes rootDirectory ('\' becomes '/', a leading "./" dropped, a
    // trailing '/' added; empty keeps the current one), creates it when
    // missing and builds the table from the directories below it; starts
    // maintenance when enabled. kMailboxOk, kMailboxNotCreated, or
    // kMailboxNotOpen (the root stays closed) when a folder of the root
    // could not be listed.
    int32_t Open(const std::string& rootDirectory);
    // Stops maintenance and destroys every mailbox (each saves itself).
    void Close();
    const std::string& GetRootDirectory() const { return root; }

    // The mailbox of an address or of its two parts; null when absent, or
    // when its directory is reached through a link or holds one in place of
    // a folder or file (never creates). The trace is lent to it, rewound
    // past 4 MiB.
    CUserMailbox* OpenMailbox(const std::string& address);
    CUserMailbox* GetMailbox(const std::string& domain, const std::string& user);
    // kMailboxNotOpen (no table), kMailboxBadArgument (a part empty or one
    // that could lead outside the root, or a link on the way below the
    // root), kMailboxExists, kMailboxNotCreated; else the directory and the
    // special folders are made.
    int32_t CreateMailbox(const std::string& domain, const std::string& user);
    // Without force kMailboxBusy while the mailbox is busy, compacting or
    // visited by maintenance. kMailboxNotFound, kMailboxNotOpen (no table or
    // no directory: the mailbox stays), kMailboxBadArgument (its directory
    // is reached through a link: the link and what it points to stay); else
    // its tree is deleted, never following a link inside it.
    int32_t DeleteMailbox(const std::string& domain, const std::string& user, bool force);
    int32_t RecreateMailbox(const std::string& domain, const std::string& user);
    // Copies the old tree to the new user's directory (links in it as links)
    // and drops the old one: kMailboxNotFound, kMailboxExists,
    // kMailboxBadArgument (also a link on the way to either directory),
    // kMailboxNotCreated (copy failed; the old directory stays).
    int32_t RenameMailbox(const std::string& domain, const std::string& oldUser, const std::string& newUser);
    int32_t CreateMailboxByAddress(const std::string& address);
    int32_t DeleteMailboxByAddress(const std::string& address);
    int32_t RecreateMailboxByAddress(const std::string& address);

    // Adds the e-mail to the user's inbox (creating the mailbox with
    // create-on-delivery): kMailboxNotFound or DeliverToInbox's result.
    // Mailboxes are kept ordered by deliveries, most first; every 50th
    // delivery saves them and, past 32 MiB of estimated memory, unloads the
    // idle ones further down.
    int32_t Deliver(const std::string& domain, const std::string& user, CEmail& email);
    // Files a mail source into the mailbox of address (created with
    // create-on-delivery), folder by folder (CUserMailbox::DeliverSource),
    // holding a lease on it meanwhile and the root lock only while finding
    // it. kMailboxNotFound, or DeliverSource's result.
    int32_t DeliverSource(const std::string& address, CMailSource& source);
    void GetTotals(int32_t* count, int64_t* memory);
    // Unloads every idle mailbox; their addresses go to names when given.
    void UnloadIdle(std::vector<std::string>* names);
    // With maintenance on: whether a mailbox needs compaction (idle ones met
    // before it are unloaded).
    bool NeedsMaintenance();
    // One maintenance pass over every mailbox not busy: the sum of the results.
    int64_t CompactAll(CThread* thread, bool force);
    // "" or "all": every mailbox, without a thread (kMailboxAll). Otherwise
    // kMailboxNotFound, kMailboxBusy or kMailboxOk after compacting it.
    int32_t CompactMailbox(const std::string& address, bool force);
    // The folders of other mailboxes (not exceptMailbox) whose access-control
    // list grants right ('l' for 0) to user's name, each with its owner as
    // the active user of the mailbox's address; folders of mailboxes without
    // such a user are left out. Empty when nothing is shared. A folder stays
    // valid while its owner's mailbox stays loaded (hold a lease on it).
    std::vector<CSharedFolder> GetSharedFolders(CUserDatabase& users, const CUser& user,
                                                const CUserMailbox* exceptMailbox, char right);
    // Passes an address-book change to the listener: its answer, or 0
    // without one.
    int32_t NotifyAddressChange(int32_t kind, int32_t flag, CUserMailbox& mailbox, const std::string& email);
    // Appends one "box" element per mailbox in table order (user, domain,
    // memory estimate, compaction state, lease names and folder names) and
    // returns the root's memory estimate.
    int64_t WriteStatusXML(CStr& out);
    // A scoped lock already holding the mail root lock, for callers that
    // work on several mailboxes.
    std::unique_lock<std::recursive_mutex> NewLock() { return std::unique_lock<std::recursive_mutex>(rootLock); }
    void StopMaintenance();
    bool IsMaintenanceRunning();
    // Addresses of the mailboxes in table order.
    std::vector<std::string> ListMailboxes();

private:
    std::recursive_mutex rootLock;
    std::unique_ptr<CMailboxMaintenance> maintenanceThread;
    CUserMailbox* visiting = nullptr;
    CMailRootListener* listener = nullptr;
    CMailboxRuleMaker* ruleMaker = nullptr;
    int compress = 1;
    int compressInboxDrafts = 0;
    std::string root = "data/mailroot/";
    int64_t deliveries = 0;
    bool createOnDelivery = false;
    bool maintenance = false;
    CMailboxTrackFile track;
    std::string inboxName = "INBOX";
    std::string draftsName;
    std::string sentName;
    std::unique_ptr<std::vector<std::unique_ptr<CUserMailbox>>> table;
    std::unordered_map<std::string, CUserMailbox*> byKey;  // lower-cased key

    static std::string LowerKey(const std::string& domain, const std::string& user);
    void RemoveLocked(CUserMailbox* mailbox);
    // Position of a mailbox in the table (the table's size when absent).
    size_t PlaceLocked(const CUserMailbox* mailbox) const;

    CUserMailbox* FindLocked(const std::string& domain, const std::string& user);
    // Whether directory is reached from the root without a link and holds
    // no link itself (a missing one counts: it is made below the root).
    bool LinkFreeLocked(const std::string& directory) const;
    void AddMailboxLocked(const std::string& domain, const std::string& user, const std::string& directory);
    // Adds every mailbox directory below the root (domain, first letter,
    // mailbox); false when a folder could not be listed.
    bool AddMailboxesLocked();
    void StopMaintenanceThread(std::unique_lock<std::recursive_mutex>& hold);
};
