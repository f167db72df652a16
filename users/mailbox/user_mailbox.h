// One user's mailbox in the per-user mail store: a directory under the mail
// root holding the user's folders ("folder<n>", n the place in the folder
// list), the folder list "foldername.dat" (a ".backup" copy kept of the
// previous one) and the subscriptions to other users' shared folders
// "publicshare.dat", the address book "ab.xml" and the filter rules
// "rules.dat". Each loads on first use and drops again in Unload; a deleted
// folder keeps its place with an empty name, and the place is reused by the
// next folder created. The address book, the filter rules, the compaction
// of every folder, the Message-ID set and the leases are parts of their own
// (Addresses, Rules, Compaction, MessageIds, Leases).
//
// Thread safety: the mailbox lock (recursive) guards the folder list, the
// folder being compacted and the last activity time. Subscriptions, the
// address book, the rules and the Message-ID set are for the main loop
// thread. Lock order: mail root, mailbox, folder.
#pragma once

#include "users/mailbox/mailbox_addresses.h"
#include "users/mailbox/mailbox_compaction.h"
#include "users/mailbox/mailbox_lease_list.h"
#include "users/mailbox/mailbox_message_ids.h"
#include "users/mailbox/mailbox_rules.h"
#include "users/mailfolder/mail_folder_store.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CContact;
class CEmail;
class CMailRoot;
class CMailSource;
class CMailboxTrackFile;
class CThread;

class CUserMailbox {
public:
    static constexpr int kBusySeconds = 240;

    CUserMailbox() = default;
    virtual ~CUserMailbox();
    CUserMailbox(const CUserMailbox&) = delete;
    CUserMailbox& operator=(const CUserMailbox&) = delete;

    // Sets the key (domain ':' user), the domain, user and directory ('\'
    // becomes '/', a trailing '/' added) and the compress flags of ordinary
    // folders and of the inbox and drafts folders.
    void Init(const std::string& domain, const std::string& user, const std::string& directory, int compress,
              int compressInboxDrafts);
    const std::string& GetKey() const { return key; }
    const std::string& GetDomain() const { return domain; }
    const std::string& GetUser() const { return user; }
    const std::string& GetDirectory() const { return directory; }
    // user '@' domain.
    std::string GetAddress() const { return user + '@' + domain; }
    // The trace every handed-out folder is recorded in (not owned; null: none).
    void SetTrackFile(CMailboxTrackFile* track) { trackFile = track; }
    // The mail root told of address-book changes (not owned; null: no notices).
    void SetMailRoot(CMailRoot* owner) { mailRoot = owner; }
    // The special folder names (empty: no such folder).
    void SetSpecialFolderNames(const std::string& inbox, const std::string& drafts, const std::string& sent);
    const std::string& GetDefaultFolderName() const { return defaultName; }

    // --- Folders ---
    // The folder of that name (case-insensitive); a missing default, drafts
    // or sent folder is created (not subscribed). Null for an unknown name.
    CMailFolderStore* GetFolder(const std::string& name);
    CMailFolderStore* GetDefaultFolder();
    CMailFolderStore* GetDraftsFolder();
    CMailFolderStore* GetSentFolder();
    // The folder of that name (case-insensitive) or null; never creates.
    CMailFolderStore* FindFolder(const std::string& name);
    // The name is cut at the first CR or LF: kMailboxBadArgument when then
    // empty, kMailboxExists when taken; else the first empty place is reused
    // or a new one appended, and the list saved. *folder (when given) gets it.
    int32_t CreateFolder(const std::string& name, CMailFolderStore** folder, bool inboxCompression, bool subscribed);
    // Creates the default and drafts folders (inbox compression) and the
    // sent folder, subscribed, each when its name is not empty.
    void CreateSpecialFolders();
    // kMailboxNotFound, kMailboxBusy while it is being compacted,
    // kMailboxNotOpen (nothing changed) when its directory cannot be listed;
    // else the folder is closed, its place emptied, the files in its
    // directory deleted and the list saved.
    int32_t DeleteFolder(const std::string& name);
    // Renames the folder oldName and every folder below it ("oldName/...",
    // compared case-sensitively): the leading oldName of each name becomes
    // newName. kMailboxNotFound (empty old name, or nothing renamed),
    // kMailboxExists (same names without regard to case, or newName taken),
    // kMailboxBadArgument (newName empty or holding CR or LF).
    int32_t RenameFolder(const std::string& oldName, const std::string& newName);
    // The non-empty folder names in list order.
    std::vector<std::string> GetFolderNames();
    // Every place's name, empty places included; nothing for an empty filter.
    std::vector<std::string> ListAllFolderNames(const std::string& filter);
    std::string GetFolderNameAt(size_t index);
    // Names below parent ("parent/" or "parent\" followed by at least one
    // character, case-insensitive); "*", "/" or "\" list every folder.
    std::vector<std::string> ListChildFolders(const std::string& parent);
    // The subscribed folders in list order, then the shared-folder subscriptions.
    std::vector<std::string> ListSubscribed();
    // "Other Users/..." names change the subscription list ("Other Users"
    // itself is ignored); other names set the folder's subscribed flag and
    // save the list. kMailboxOk, or kMailboxNotFound when subscribing to a
    // folder that does not exist.
    int32_t Subscribe(const std::string& name, bool on);
    // Folders whose access-control list grants right ('l' for 0) to identifier.
    std::vector<CMailFolderStore*> ListFoldersWithRight(const std::string& identifier, char right);
    // Loads the lists once (missing files: empty lists).
    void LoadFolderList();
    // Writes "publicshare.dat" and "foldername.dat" when the list changed
    // (the old list copied to "foldername.dat.backup" first), else saves the
    // folders' changed access-control lists. false when a write failed (the
    // list stays marked changed).
    bool SaveFolderList();
    void SaveAll();
    // Drops the folders (each saves itself) unless one is being compacted,
    // and the Message-ID set; they load again on next use.
    void Unload();
    bool IsLoaded();

    // --- State ---
    // No folder being compacted and no lease held.
    bool IsIdle();
    // Client activity within the last kBusySeconds.
    bool IsBusy();
    void RecordActivity();
    int32_t GetMessageCount();
    int64_t GetSizeKB();
    int64_t GetMemorySize();
    int64_t GetDeliveryCount() const { return deliveries; }

    // --- Mail ---
    // Sets "Delivered-To:" to the mailbox address and adds the e-mail to the
    // default folder, written durably. kMailboxNoDefaultFolder without one,
    // else the folder's result.
    int32_t DeliverToInbox(CEmail& email);
    // Files every message of source into the folder of its source folder's
    // name (found without regard to case, else created, subscribed): unseen
    // messages as recent, the others as seen, each written durably. The
    // number of messages filed, or kMailboxNotCreated when a folder could
    // neither be found nor made (what was filed before stays).
    int32_t DeliverSource(CMailSource& source);

    // --- The mailbox's parts ---
    CMailboxAddresses& Addresses() { return addresses; }
    CMailboxRules& Rules() { return rules; }
    CMailboxCompaction& Compaction() { return compaction; }
    CMailboxMessageIds& MessageIds() { return messageIds; }
    CMailboxLeaseList& Leases() { return leases; }

private:
    friend class CMailboxAddresses;
    friend class CMailboxCompaction;
    friend class CMailboxLeaseList;

    std::recursive_mutex mailboxLock;
    CMailboxTrackFile* trackFile = nullptr;
    std::string key;
    std::string domain;
    std::string user;
    std::string directory;
    int compress = 1;
    int compressInboxDrafts = 0;
    time_t lastActivity = -1;
    std::string defaultName = "INBOX";
    std::string draftsName = "Drafts";
    std::string sentName = "Sent Items";
    std::vector<std::string> sharedSubscriptions;
    std::unique_ptr<std::vector<std::unique_ptr<CMailFolderStore>>> folders;
    bool folderListChanged = false;
    int64_t deliveries = 0;
    CMailRoot* mailRoot = nullptr;
    CMailboxAddresses addresses{*this};
    CMailboxRules rules{*this};
    CMailboxCompaction compaction{*this};
    CMailboxMessageIds messageIds{*this};
    CMailboxLeaseList leases{*this};

    std::string FolderDirectory(size_t index) const;
    int32_t FindPlace(const std::string& name);
    CMailFolderStore* Track(CMailFolderStore* folder);
    CMailFolderStore* GetSpecialFolder(const std::string& specialName);
    CMailFolderStore* CreateSpecialFolder(const std::string& specialName, bool subscribed);
    std::string FolderListText();
    std::vector<CMailFolderStore*> NamedFolders();
};
