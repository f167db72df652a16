// One user's mailbox in the per-user mail store: a directory under the mail
// root holding the user's folders ("folder<n>", n the place in the folder
// list), the folder list "foldername.dat" (a ".backup" copy kept of the
// previous one) and the subscriptions to other users' shared folders
// "publicshare.dat", the address book "ab.xml" and the filter rules
// "rules.dat". Each loads on first use and drops again in Unload; a deleted
// folder keeps its place with an empty name, and the place is reused by the
// next folder created.
//
// Thread safety: the mailbox lock (recursive) guards the folder list, the
// folder being compacted and the last activity time. Subscriptions, the
// address book, the rules and the Message-ID set are for the main loop
// thread. Lock order: mail root, mailbox, folder.
#pragma once

#include "users/mailbox/mailbox_address_book.h"
#include "users/mailbox/mailbox_rule_list.h"
#include "users/mailfolder/mail_folder_store.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CContact;
class CEmail;
class CMailRoot;
class CMailSource;
class CMailboxLease;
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
    // The mail root told of address-book changes, and the maker of the
    // filter rules (neither owned; null: no notices, no rules).
    void SetMailRoot(CMailRoot* owner) { mailRoot = owner; }
    void SetRuleMaker(CMailboxRuleMaker* maker) { ruleMaker = maker; }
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
    // Whether folder (any folder for null) is being compacted.
    bool IsCompacting(const CMailFolderStore* folder);
    // The name of the folder being compacted ("" when none).
    std::string CompactingFolderName();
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
    // 1 when the e-mail's Message-ID was met before in the default folder or
    // by an earlier call (it is then remembered), else 0. No Message-ID: 0.
    int IsDuplicateMessageID(CEmail& email);

    // --- Compaction, repair and export of every folder ---
    bool NeedsCompaction();
    // Compacts each folder in list order while thread (may be null) has no
    // stop request; the mailbox lock is let go while a folder compacts, and
    // that folder is marked so DeleteFolder and Unload leave it alone. The
    // last folder's result (0 when nothing was due and force is not set).
    int64_t Compact(CThread* thread, bool force);
    void RepairAll();
    // Exports every folder: into path/<folder name> each with
    // perFolderDirectory (the name cleaned as a file name; with cleanNames
    // off '/' keeps making subfolders, but no component may leave path),
    // else all into path with names prefixed by the folder's. The number of
    // messages written.
    int32_t ExportAll(const std::string& path, bool perFolderDirectory, bool asEml, bool cleanNames);

    // --- Address book (loaded on first use) ---
    void LoadAddressBook();
    // The root element, or null for a book without one.
    CXMLElement* GetAddressBook();
    int32_t CountAddresses();
    // The "addr" element of an address (any case), or null.
    CXMLElement* FindAddress(const std::string& email);
    // contact (cleared first) filled from the n-th entry (1-based) or from
    // the entry of an address: kMailboxOk, or kMailboxNoEntry.
    int32_t GetContactAt(int32_t n, CContact& contact);
    int32_t GetContact(const std::string& email, CContact& contact);
    // Stores the contact as an entry (SetAddressEntry).
    int32_t AddContact(const CContact& contact, bool notify);
    // Stores an entry (taken over), replacing the entry of the same "email"
    // (moved to the end, a change) or adding it after the last entry. With
    // notify the mail root is told of an entry that has an "email".
    // kAddressAdded or kAddressChanged; kMailboxBadArgument for no entry.
    int32_t SetAddressEntry(std::unique_ptr<CXMLElement> entry, bool notify);
    // The entry of email gets name (when not empty) and the mail root is told
    // of the change; without an entry one is added with name and email and
    // the mail root told of the addition.
    int32_t SetAddressName(const std::string& name, const std::string& email);
    // kMailboxNotFound when the address has no entry.
    int32_t DeleteAddress(const std::string& email, bool notify);
    void DeleteAllAddresses(bool notify);
    // Writes "ab.xml" when the book is loaded and changed.
    bool SaveAddressBook();

    // --- Filter rules (loaded on first use; none without a rule maker) ---
    void LoadRules();
    // The rule list, or null without a rule maker.
    CMailboxRuleList* GetRules();
    // See CMailboxRuleList; kMailboxNotOpen without a rule maker.
    int32_t AddRule(const char* name, const char* description, CMailboxRule** rule);
    int32_t RenameRule(const char* name, const char* newName);
    int32_t DeleteRule(const char* name);
    CMailboxRule* FindRule(const char* name);
    // Writes "rules.dat" when the rules are loaded and changed.
    bool SaveRules();

    // --- Leases ---
    void AddLease(CMailboxLease* lease);
    // Takes the lease out, saves everything, unloads when no lease remains.
    void RemoveLease(CMailboxLease* lease);
    // Detaches every lease whatever its count.
    void ReleaseAllLeases();
    std::vector<std::string> ListLeaseNames();

private:
    std::recursive_mutex mailboxLock;
    CMailboxTrackFile* trackFile = nullptr;
    const CMailFolderStore* compacting = nullptr;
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
    std::unique_ptr<std::unordered_map<std::string, time_t>> messageIds;
    std::unique_ptr<std::vector<std::unique_ptr<CMailFolderStore>>> folders;
    bool folderListChanged = false;
    int64_t deliveries = 0;
    std::vector<CMailboxLease*> leases;
    CMailRoot* mailRoot = nullptr;
    CMailboxRuleMaker* ruleMaker = nullptr;
    std::unique_ptr<CMailboxAddressBook> addressBook;
    std::unique_ptr<CMailboxRuleList> rules;

    std::string FolderDirectory(size_t index) const;
    int32_t FindPlace(const std::string& name);
    CMailFolderStore* Track(CMailFolderStore* folder);
    CMailFolderStore* GetSpecialFolder(const std::string& specialName);
    CMailFolderStore* CreateSpecialFolder(const std::string& specialName, bool subscribed);
    std::string FolderListText();
    std::vector<CMailFolderStore*> NamedFolders();
    std::string MessageIdKey(const char* id);
    void NotifyAddress(int32_t kind, const std::string& email);
};
