// One mail folder of a user's mailbox on disk: its directory, name and
// access-control list, holding the folder's parts: the message index
// "refmap.dat" (Index), the messages' flag bytes and values (Flags), the
// messages in their entry store (Messages) and compaction (Compaction).
//
// Thread safety: every public operation of the folder and its parts takes
// the folder lock (a recursive one, so callers that hold it may call on).
#pragma once

#include "users/mailfolder/data_acl.h"
#include "users/mailfolder/mail_folder_compaction.h"
#include "users/mailfolder/mail_folder_flags.h"
#include "users/mailfolder/mail_folder_index.h"
#include "users/mailfolder/mail_folder_messages.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CMailFolderStore {
public:
    CMailFolderStore();
    virtual ~CMailFolderStore();
    CMailFolderStore(const CMailFolderStore&) = delete;
    CMailFolderStore& operator=(const CMailFolderStore&) = delete;

    // Names the folder and its directory ('\' becomes '/', a trailing '/' is
    // added). With create, a missing directory is made (UID validity and last
    // change time now) and an existing one gives its creation time as UID
    // validity; without, an unset UID validity takes the directory's
    // creation time when it exists. Loads the access-control list.
    void SetFolder(const char* path, const char* name, bool subscribed, bool create, int compress);
    void SetName(const char* name);
    // Loads "refmap.dat" once, then renumbers when "uidvalid.dat" asks for
    // it. kFolderOk; kFolderIndexShort when the file ended before its counts
    // (the whole records before the end are kept, the folder is marked for
    // compaction and repair); later calls answer kFolderOk.
    int32_t Open();
    // Writes the index when loaded and changed (entries not yet written go
    // first, so the index never names an entry that is not on disk). true
    // when nothing needed writing or the write succeeded; on failure the
    // changed flag stays set so the next save tries again.
    bool SaveMap();
    // Flushes the entry store when entries were added since its last flush,
    // SaveMap, then saves a changed access-control list.
    bool SaveMapNow();
    // Saves the access-control list and the index, then drops the loaded
    // index and entry store (the next operation loads them again).
    void Close();
    void Save() { Close(); }
    void ReleaseStores();
    CDataACL* GetACL();
    std::string GetPath();
    std::string GetName();
    bool IsSubscribed() const { return subscribed; }
    void SetSubscribed(bool on) { subscribed = on; }
    // Opens the folder directory at path as "Debug Folder" without creating
    // it, loads its index (which carries out a requested UID remap) and
    // closes it again: Open's result, or kFolderBadArgument for an empty
    // path or one that is not a directory.
    static int32_t OpenDebugFolder(const std::string& path);
    int64_t GetMemorySize();

    CMailFolderIndex& Index() { return index; }
    CMailFolderFlags& Flags() { return flags; }
    CMailFolderMessages& Messages() { return messages; }
    CMailFolderCompaction& Compaction() { return compaction; }

private:
    friend class CMailFolderIndex;
    friend class CMailFolderFlags;
    friend class CMailFolderMessages;
    friend class CMailFolderCompaction;

    std::recursive_mutex folderLock;
    std::string name;
    std::string path;
    int compress = 1;
    bool subscribed = false;
    std::unique_ptr<CDataACL> acl;
    CMailFolderIndex index{*this};
    CMailFolderFlags flags{*this};
    CMailFolderMessages messages{*this};
    CMailFolderCompaction compaction{*this};
};
