// The UID cache of one mail account: the UIDs already fetched from its
// server, kept in the account's UID file and its side file so that a message
// left on the server is fetched once, and so that old messages can be
// expired by age.
//
// UID file: an optional header "pop3uidfileversion=2\r\n" (version 2: keys
// compared with case; without it, version 1: without case), then entries
// "key:value;" back to back, a lone blank when there are none. The value's
// bits 0-23 are the hour of first recording (seconds since 1970 / 3600),
// bits 24-27 the state (2 recorded and listed, 0 deleted from the server);
// an entry whose value is 0 is dropped. ':' and ';' in a key become '_'.
// The side file (UID file name + ".new") receives the entries recorded
// during a check, appended one by one, and is merged at the next comparison
// or save; an entry of value 0 there cancels an earlier one.
#pragma once

#include "retrieval/eml_uid_list.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class CWordTable;

class CEmlUIDCache {
public:
    static constexpr const char* kHeader = "pop3uidfileversion=2\r\n";
    static constexpr uint32_t kStateShift = 24;
    static constexpr uint32_t kStateMask = 0x0F000000;
    static constexpr uint32_t kHourMask = 0x00FFFFFF;
    static constexpr uint32_t kStateListed = 2;
    static constexpr uint32_t kStateDeleted = 0;
    static constexpr uint32_t kBuckets = 10000;
    // Bound of the UID file and of the side file, each.
    static constexpr int64_t kMaxFileBytes = int64_t{64} << 20;

    // Empty table, version 0, not dirty, no options, no file names.
    CEmlUIDCache();
    CEmlUIDCache(const CEmlUIDCache&) = delete;
    CEmlUIDCache& operator=(const CEmlUIDCache&) = delete;
    virtual ~CEmlUIDCache();

    // The UID file of an account: folder + login + "@" + host + ".uid",
    // with ':', '\' and '/' in login and host replaced by '_' (so neither
    // can lead out of the folder).
    static std::string FileNameFor(const std::string& folder, const std::string& login, const std::string& host);
    // Sets the UID file; the side file is its name + ".new". "" unsets both.
    void SetFileName(const std::string& uidPath);
    const std::string& UIDPath() const { return uidPath; }
    const std::string& SidePath() const { return sidePath; }

    // persistent: a save with an empty table leaves an existing UID file as
    // it is. downloadAll: the first check fetches everything instead of
    // recording it. expirySeconds: the age past which Compare hands known
    // messages out for expiry.
    void SetOptions(bool persistent, bool downloadAll, int64_t expirySeconds);

    // Takes the known messages out of listing (which keeps the ones to fetch
    // in server order); with expire, known messages older than the expiry
    // age go to expiry (last to first) instead of being deleted. A first
    // check without download-all records the whole listing and fetches
    // nothing; an empty cache fetches everything. Returns kUIDCacheOk,
    // kUIDCacheUnreadable (the comparison ran with what could be read),
    // kUIDCacheTooLarge (a file past its bound: listing emptied, files
    // untouched) or the result of Save.
    int Compare(time_t now, CEmlUIDList* listing, bool expire, CEmlUIDList* expiry);
    // Records one fetched message: appended to the side file unless the key
    // is known (then only a missing hour stamp is set). False when the side
    // file could not be written (the message is then fetched again).
    bool Record(const std::string& key, time_t now);
    // Takes back a Record of this check: the message could not be stored, so
    // the next check fetches it again. Not for messages dropped on purpose
    // (for instance without recipients): those stay recorded.
    bool Unrecord(const std::string& key);
    // The message was deleted from the server: it leaves the UID file at the
    // next save (also when it was recorded in this check).
    void Forget(const std::string& key);
    // Writes the UID file (atomically) with the table and the side file's
    // entries, then deletes the side file. kUIDCacheOk (also when nothing
    // needed writing), kUIDCacheWriteFailed (old UID file and side file
    // kept) or kUIDCacheTooLarge (side file past its bound).
    int Save();
    // Drops the table (a new empty one) and sets the version back to 0.
    void ResetTable();
    // ResetTable, then deletes the UID file and the side file.
    void Reset();
    // Renews the UID file's modification time: rewrites it with CR LF
    // appended, or writes a file holding CR LF when there is none. False
    // when it could not be written.
    bool Touch();

    // The value of key (':' and ';' looked up as '_'), or kRetrievalNone when unknown.
    int64_t Find(const std::string& key) const;

    int Version() const { return version; }
    bool Dirty() const { return dirty; }
    const CWordTable* Table() const { return table.get(); }

private:
    // Version 2 compares keys with case, the others without.
    void SetVersion(int fileVersion);
    // Removes the header per the version rules (see the .cpp).
    void StripHeader(std::string& text);
    bool AppendSide(const std::string& key, uint32_t value);
    static std::string FileKey(const std::string& key);

    std::unique_ptr<CWordTable> table;
    int version = 0;
    bool dirty = false;
    bool persistent = false;
    bool downloadAll = false;
    int64_t expirySeconds = 0;
    std::string uidPath;
    std::string sidePath;
};
