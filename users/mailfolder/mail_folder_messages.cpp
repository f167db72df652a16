/*
 * Keeps message text as chains of linked entries in the entry store, with one index record per
 * message pointing at the first entry of its chain. Adding cuts the raw text into pieces, stores
 * them, and appends the record last, so a record appears only once its whole chain is stored.
 * Reading goes the other way: a sequence number or UID gives the record, the record gives the
 * first entry, and links lead on from there. Removing moves records within the index and leaves
 * the entries alone. Methods here call one another with the folder lock held, which works because
 * the lock is recursive.
 */
#include "users/mailfolder/mail_folder_messages.h"

#include "users/mailfolder/mail_folder_store.h"

#include "foundation/codecs/base64.h"
#include "foundation/files/mem_stream.h"
#include "foundation/files/path_names.h"
#include "message/email.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "users/mailfolder/mailfolder_result.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>

namespace {

// The leading newline ties the match to the start of a line, so the words inside a line of text do
// not count as a header.
constexpr const char kContentTypeLine[] = "\nContent-Type:";

// Follows a message's pieces for a content-type prefix: true while the
// pieces read so far do not yet hold the header of the part that follows
// the first part of the wanted type.
class CPartReadLimit {
public:
    explicit CPartReadLimit(const char* prefix) : prefix(prefix ? prefix : "") {}

    // The found flag lasts between calls, so the wanted part and the header after it may lie in
    // different pieces. With prefix "text/" and headers multipart/mixed, text/plain, text/html,
    // the first does not match, the second sets found and the third returns false.
    bool WantsMore(const CStr& piece)
    {
        if (prefix.empty())
            return true;
        const char* at = piece.data;
        const char* end = piece.data + piece.length;
        while (at && at < end) {
            const char* line = FindLine(at, end);
            if (!line)
                break;
            // Tested before the type is compared: once the wanted part was seen, the next
            // content-type header ends the reading whatever its type.
            if (found)
                return false;
            // sizeof counts the terminating zero, hence the minus one to land just behind the
            // colon.
            const char* value = line + sizeof kContentTypeLine - 1;
            while (value < end && (*value == ' ' || *value == '\t'))
                ++value;
            // The length is checked first so that the comparison stays inside the piece.
            if (static_cast<size_t>(end - value) >= prefix.size() &&
                strncasecmp(value, prefix.data(), prefix.size()) == 0)
                found = true;
            at = line + 1;
        }
        return true;
    }

private:
    std::string prefix;
    bool found = false;

    // Compares only while a whole header name still fits before end, so it does not rely on a
    // terminating zero. Upper and lower case match alike.
    static const char* FindLine(const char* from, const char* end)
    {
        const size_t length = sizeof kContentTypeLine - 1;
        for (const char* at = from; end - at >= static_cast<std::ptrdiff_t>(length); ++at)
            if (*at == '\n' && strncasecmp(at, kContentTypeLine, length) == 0)
                return at;
        return nullptr;
    }
};

bool DirectoryExists(const std::string& folder)
{
    // With an error code the check does not throw: a path that cannot be examined counts as no
    // directory.
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
}

}  // namespace

int32_t CMailFolderMessages::OpenEntryStore()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    if (entries)
        return kFolderStoreOpen;
    entries = std::make_unique<CMessageEntryStore>();
    entries->Open(folder.path.c_str());
    return kFolderOk;
}

bool CMailFolderMessages::FlushPending()
{
    // A flush makes the store durable (a sync of its header even when no
    // entry waits), so it is left out when nothing was added since the last.
    if (entries && entriesPending) {
        // On failure entriesPending stays set, so the next call tries the flush again.
        if (entries->Flush() != 0)
            return false;
        entriesPending = false;
    }
    return true;
}

void CMailFolderMessages::Release()
{
    if (entries && entriesPending)
        entries->Flush();
    entriesPending = false;
    entries.reset();
}

void CMailFolderMessages::CountEntryAccess()
{
    // The counter is raised before the test: the 34th access gives 34 > 33, tidies the store and
    // starts again from 0.
    if (++entryAccesses > kTidyEvery) {
        if (entries)
            entries->Tidy();
        entryAccesses = 0;
    }
}

// The link is the distance to the next entry in blocks, 0 at the end of the chain. An entry of 3
// blocks stored at id 100 gets link 3, and ReadEntry finds its successor at 103. The entry must
// hold its text before this call, since its block count is taken here, and the entry store must be
// open.
uint64_t CMailFolderMessages::AddChainEntry(CMessageCacheEntry& entry, bool last)
{
    // Pieces of one message are added one after another under the folder
    // lock, so each continuation lies right after its predecessor.
    entry.link = last ? 0 : entry.BlockCount();
    uint64_t id = entries->Add(entry);
    entriesPending = true;
    CountEntryAccess();
    return id;
}

// The caller must have loaded the index, as the live list is used unchecked. The index is marked
// changed before the save, because an unchanged index is not written.
int32_t CMailFolderMessages::AppendRecord(const SRefMapRecord& record, bool save)
{
    CMailFolderIndex& index = folder.index;
    index.live->Append(record);
    index.lastAddedUid = record.Uid();
    index.lastChange = time(nullptr);
    index.ClearCaches();
    index.changed = true;
    if (save && !folder.SaveMapNow())
        return kFolderWriteFailed;
    return kFolderOk;
}

std::unique_ptr<CMessageCacheEntry> CMailFolderMessages::ReadEntryAt(uint64_t id)
{
    if (!entries)
        OpenEntryStore();
    // Id 0 stands for no entry, so the store is not asked for it.
    std::unique_ptr<CMessageCacheEntry> entry = id ? entries->Get(id) : nullptr;
    CountEntryAccess();
    return entry;
}

// Cuts the raw text into pieces of at most kMaxPiece bytes: a text of two full pieces and one byte
// becomes three entries. The record is built after the loop, so when an entry cannot be added no
// record refers to the pieces stored before it.
int32_t CMailFolderMessages::AddEmail(time_t receivedTime, const SFolderMessage* message, uint8_t flags, bool save,
                                      bool notRecent)
{
    if (!message)
        return kFolderBadArgument;
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    folder.index.OpenLocked();
    if (!entries)
        OpenEntryStore();
    uint32_t attributes = FolderMessageAttributes(*message);

    const std::string& raw = message->raw;
    uint64_t firstId = 0;
    size_t offset = 0;
    bool first = true;
    // The body runs at least once, so an empty message still gets one entry and a first id for its
    // record.
    do {
        size_t piece = std::min<size_t>(raw.size() - offset, CMessageCacheEntry::kMaxPiece);
        CMessageCacheEntry entry;
        // The sender and received time go into the first entry; continuations carry an empty
        // sender and time 0.
        entry.SetText(static_cast<int32_t>(piece), raw.data() + offset, first ? message->sender.c_str() : "",
                      first ? static_cast<uint32_t>(receivedTime ? receivedTime : time(nullptr)) : 0,
                      folder.compress & 1);
        offset += piece;
        uint64_t id = AddChainEntry(entry, offset >= raw.size());
        if (id == 0)
            return kFolderWriteFailed;
        if (first)
            firstId = id;
        first = false;
    } while (offset < raw.size());

    SRefMapRecord record;
    uint8_t storedFlags = static_cast<uint8_t>(flags | (notRecent ? 0 : CMailFolderIndex::kRecentFlag));
    // The flag byte fills the top 8 bits and the UID the low 24: flags 2 with UID 5 give
    // 0x02000005.
    record.word[0] = (static_cast<uint32_t>(storedFlags) << 24) | folder.index.TakeNextUid();
    record.word[1] = static_cast<uint32_t>(firstId);
    record.word[2] = static_cast<uint32_t>(raw.size());
    record.word[3] = attributes;
    return AppendRecord(record, save);
}

int32_t CMailFolderMessages::AddEmail(time_t receivedTime, CEmail* email, uint8_t flags, bool save, bool notRecent)
{
    if (!email)
        return kFolderBadArgument;
    SFolderMessage message = FolderMessageOf(*email);
    return AddEmail(receivedTime, &message, flags, save, notRecent);
}

int32_t CMailFolderMessages::GetEntry(int32_t seq, std::unique_ptr<CMessageCacheEntry>& out)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    // Cleared before the lookup, so a failed call does not leave the caller with an earlier entry.
    out.reset();
    SRefMapRecord* record = folder.index.RecordBySeq(seq);
    if (!record)
        return kFolderNotFound;
    out = ReadEntryAt(record->EntryId());
    if (!out) {
        folder.compaction.Request();
        return kFolderNotFound;
    }
    return kFolderOk;
}

// Turns the UID into a sequence number and reads by that. The lock spans both steps, so the
// position cannot shift in between.
int32_t CMailFolderMessages::GetEntryByUID(uint32_t uid, std::unique_ptr<CMessageCacheEntry>& out)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    int32_t seq = folder.index.GetSequenceNumber(uid);
    if (seq == 0) {
        out.reset();
        return kFolderNotFound;
    }
    return GetEntry(seq, out);
}

int32_t CMailFolderMessages::OpenMessage(uint32_t uid, std::unique_ptr<CMessageCacheEntry>& out)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    int32_t result = GetEntryByUID(uid, out);
    if (result == kFolderOk) {
        // Used without a null check because the lookup above has just found this UID and the lock
        // has been held since.
        SRefMapRecord* record = folder.index.RecordByUid(uid);
        record->SetFlags(record->Flags() & ~CMailFolderIndex::kRecentFlag);
    }
    return result;
}

// The caller's next acts as the cursor: empty, the walk starts from entry; filled, it goes on from
// there. On failure next keeps its entry.
int32_t CMailFolderMessages::ReadEntry(const CMessageCacheEntry& entry, std::unique_ptr<CMessageCacheEntry>& next,
                                       bool scan)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    const CMessageCacheEntry& start = next ? *next : entry;
    // Link 0 is the end of the chain, and an entry with id 0 has no place in the store to count
    // from.
    if (start.link == 0 || start.id == 0) {
        CountEntryAccess();
        return kFolderNotFound;
    }
    uint64_t expected = start.id + start.link;
    std::unique_ptr<CMessageCacheEntry> found = ReadEntryAt(expected);
    // The entry store is open by now, since ReadEntryAt opens it when needed.
    if (!found && scan)
        found = entries->FindAfter(expected);
    if (!found)
        return kFolderNotFound;
    // start may refer to *next, so next is replaced only after the expected id has been worked out
    // from it.
    next = std::move(found);
    return kFolderOk;
}

// Each piece is appended whole before its check decides about the next one, so the text may run
// past the header that stopped the reading.
void CMailFolderMessages::LoadMessageText(const CMessageCacheEntry& first, const char* contentTypePrefix, CStr& out)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    CPartReadLimit limit(contentTypePrefix);
    first.GetText(out);
    bool more = limit.WantsMore(out);
    std::unique_ptr<CMessageCacheEntry> next;
    CStr piece;
    while (more && ReadEntry(first, next, false) == kFolderOk) {
        next->GetText(piece);
        out.Append(piece.length, piece.data);
        more = limit.WantsMore(piece);
    }
}

std::unique_ptr<CEmail> CMailFolderMessages::LoadEmail(const CMessageCacheEntry& first, const char* contentTypePrefix)
{
    auto stream = std::make_unique<CMemStream>();
    // The text is written straight into the stream's buffer, which has to happen before the stream
    // is handed over to the e-mail below.
    LoadMessageText(first, contentTypePrefix, stream->buffer);
    auto email = std::make_unique<CEmail>();
    std::unique_ptr<CStream> source = std::move(stream);
    email->AttachSource(source, -1);
    email->SetUID("memtemp");
    if (!first.name.empty())
        email->SetSender(first.name.c_str());
    email->envelope.SetReceivedTime(first.time);
    return email;
}

// The name is the cache key and is looked up before the entry is used. A cached e-mail therefore
// keeps the extent it was first loaded with, even when this call gives another content-type
// prefix.
std::unique_ptr<CEmail> CMailFolderMessages::LoadEmail(CEmailStore* store, const char* prefix, uint32_t number,
                                                       const CMessageCacheEntry* first, const char* contentTypePrefix)
{
    if (!store)
        return first ? LoadEmail(*first, contentTypePrefix) : nullptr;
    CStr name;
    MakeLoadName(prefix, folder.GetName().c_str(), name);
    name.AppendUInt64(number);
    if (std::unique_ptr<CEmail> cached = store->FindByName(name.data))
        return cached;
    if (!first)
        return nullptr;
    std::unique_ptr<CEmail> email = LoadEmail(*first, contentTypePrefix);
    // Replaces "memtemp" before the e-mail goes into the store, so that a later call can find it
    // under the same name.
    email->SetUID(name.data);
    store->Add(email.get());
    return email;
}

// Prefix "ex" and folder "Inbox" are encoded from "ex.Inbox."; without a folder name the prefix is
// encoded alone, with no stops.
void CMailFolderMessages::MakeLoadName(const char* prefix, const char* folderName, CStr& out)
{
    CStr name(prefix ? prefix : "");
    if (folderName && *folderName) {
        name.AppendChar('.');
        name.AppendSz(folderName);
        name.AppendChar('.');
    }
    out.Set(0, nullptr);
    Base64Encode(name.View(), out, 1);
    // Strict, full stops too; the line breaks of the encoding become '_' as well.
    SanitizeFileNameIn(out.data, out.length, 1, 1, 0);
}

// Works in two steps: the chain and record are copied out under this folder's lock, then stored
// under the target's. This call does not hold both locks at once, so two copies running in
// opposite directions do not block each other.
int32_t CMailFolderMessages::CopyMessage(uint32_t uid, CMailFolderStore* target, bool save, bool keepUid)
{
    if (!target || target == &folder)
        return kFolderBadArgument;
    std::vector<std::unique_ptr<CMessageCacheEntry>> chain;
    SRefMapRecord record;
    {
        std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
        std::unique_ptr<CMessageCacheEntry> first;
        if (OpenMessage(uid, first) != kFolderOk)
            return kFolderNotFound;
        // Taken by value because the live list may change once the lock is released. OpenMessage
        // has already cleared the recent flag, so the copy arrives without it.
        record = *folder.index.RecordByUid(uid);
        std::unique_ptr<CMessageCacheEntry> next;
        const CMessageCacheEntry* last = first.get();
        chain.push_back(std::move(first));
        while (ReadEntry(*last, next, false) == kFolderOk) {
            chain.push_back(std::make_unique<CMessageCacheEntry>(*next));
            last = chain.back().get();
            // With next empty, the following ReadEntry starts from *last, the copy just put into
            // the chain.
            next.reset();
        }
    }
    return target->messages.InsertCopy(record, chain, save, keepUid);
}

int32_t CMailFolderMessages::InsertCopy(const SRefMapRecord& source,
                                        const std::vector<std::unique_ptr<CMessageCacheEntry>>& chain, bool save,
                                        bool keepUid)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    folder.index.OpenLocked();
    if (!entries)
        OpenEntryStore();
    uint64_t firstId = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
        CMessageCacheEntry copy;
        // The copy follows the target's compression setting, so its block count may differ from
        // the source's; AddChainEntry works out the links anew.
        copy.CopyFrom(*chain[i], folder.compress & 1);
        uint64_t id = AddChainEntry(copy, i + 1 == chain.size());
        if (id == 0)
            return kFolderWriteFailed;
        if (i == 0)
            firstId = id;
    }
    // Size and attributes carry over unchanged, while the first entry's id and, unless kept, the
    // UID are replaced below.
    SRefMapRecord record = source;
    uint32_t uid = source.Uid();
    if (keepUid && uid != 0) {
        // Keeps later UIDs above the copied one: with next UID 40, copying UID 50 raises it to 51,
        // while copying UID 30 leaves it at 40.
        if (uid >= folder.index.nextUid)
            folder.index.nextUid = uid + 1;
        if (!(folder.compress & 1))
            record.SetFlags(record.Flags() | kMessageMdnSent);
    } else {
        record.word[0] = (static_cast<uint32_t>(source.Flags()) << 24) | folder.index.TakeNextUid();
    }
    record.word[1] = static_cast<uint32_t>(firstId);
    return AppendRecord(record, save);
}

int32_t CMailFolderMessages::RemoveMessage(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    folder.index.OpenLocked();
    // UIDs are compared in their 24 bits, so 0x01000005 looks for UID 5.
    int64_t at = folder.index.live->Find(uid & 0xFFFFFF);
    if (at < 0)
        return kFolderNotFound;
    folder.index.RemoveAt(static_cast<size_t>(at));
    folder.index.SaveMapLocked();
    return kFolderOk;
}

int32_t CMailFolderMessages::RemoveBySequence(int32_t seq)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    if (!folder.index.RecordBySeq(seq))
        return kFolderNotFound;
    // Sequence numbers start at 1 and list indexes at 0; RecordBySeq has already ruled out numbers
    // outside the list.
    folder.index.RemoveAt(static_cast<size_t>(seq - 1));
    folder.index.SaveMapLocked();
    return kFolderOk;
}

int32_t CMailFolderMessages::Expunge(int32_t* count, std::vector<uint32_t>* list)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    folder.index.OpenLocked();
    // Sorting comes before the walk, so the reported numbers are positions in the sorted list.
    folder.index.live->Sort();
    if (count)
        *count = 0;
    if (list)
        list->clear();
    // The index moves on only past a message that stays, since a removal brings the next one into
    // the same place. With messages 2 and 3 of four deleted, the list receives 2 and 2.
    for (size_t i = 0; i < folder.index.live->Count();) {
        if (!(folder.index.live->At(i).Flags() & kMessageDeleted)) {
            ++i;
            continue;
        }
        folder.index.RemoveAt(i);
        if (count)
            ++*count;
        if (list)
            list->push_back(static_cast<uint32_t>(i + 1));
    }
    // One write after the loop covers all the removals.
    folder.index.SaveMapLocked();
    return kFolderOk;
}

// A message that cannot be read or written is passed over and lowers the returned number without
// ending the export. The lock is held throughout, so sequence numbers keep their meaning during
// the run.
int32_t CMailFolderMessages::Export(const std::string& target, bool prefixWithName, bool asEml)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    // An index that loaded short is still exported as far as it goes; the call gives up only when
    // there is no live list.
    if (folder.index.OpenLocked() != kFolderOk && !folder.index.live)
        return kFolderNotFound;
    std::error_code error;
    std::string directory = target;
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    int32_t count = folder.index.GetCount();
    int32_t written = 0;
    if (asEml) {
        std::filesystem::create_directories(directory, error);
        // Success is judged by the directory being there, which also accepts one that existed
        // before.
        if (!DirectoryExists(directory))
            return kFolderWriteFailed;
        std::string prefix;
        if (prefixWithName) {
            prefix = folder.name;
            SanitizeFileNameIn(prefix.data(), static_cast<int32_t>(prefix.size()), 1, 1, 1);
            prefix += '_';
        }
        for (int32_t seq = 1; seq <= count; ++seq) {
            std::unique_ptr<CMessageCacheEntry> first;
            // A message passed over leaves a gap in the file numbers, because names follow the
            // sequence number and not the number written.
            if (GetEntry(seq, first) != kFolderOk)
                continue;
            CStr text;
            LoadMessageText(*first, nullptr, text);
            std::string file = directory + prefix + std::to_string(seq) + ".eml";
            FILE* out = std::fopen(file.c_str(), "wb+");
            if (!out)
                continue;
            // An empty message has nothing to write and still counts as written.
            bool ok = text.length == 0 || std::fwrite(text.data, 1, static_cast<size_t>(text.length), out) ==
                                              static_cast<size_t>(text.length);
            // The close comes first in the condition so that the file is closed even after a
            // failed write; a failed close also keeps the file out of the count.
            ok = std::fclose(out) == 0 && ok;
            if (ok)
                ++written;
        }
        return written;
    }
    std::string storeName = folder.name;
    SanitizeFileNameIn(storeName.data(), static_cast<int32_t>(storeName.size()), 1, 1, 1);
    std::string storeFolder = directory + storeName + '/';
    // An existing store directory is left untouched and reported as 0 messages written.
    if (DirectoryExists(storeFolder))
        return 0;
    std::filesystem::create_directories(storeFolder, error);
    if (!DirectoryExists(storeFolder))
        return kFolderWriteFailed;
    CEmailStore store(nullptr, false);
    store.Open("folder", storeFolder.c_str(), false, -1);
    for (int32_t seq = 1; seq <= count; ++seq) {
        std::unique_ptr<CMessageCacheEntry> first;
        // Unlike the .eml form, this opens messages by UID and so clears their recent flag in
        // memory.
        if (OpenMessage(folder.index.GetMessageRef(seq), first) != kFolderOk)
            continue;
        // The sequence number becomes part of the cached name, which keeps the messages apart in
        // the store.
        if (LoadEmail(&store, "ex", static_cast<uint32_t>(seq), first.get(), nullptr))
            ++written;
    }
    return written;
}
