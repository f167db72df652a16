/*
 * Serves one user's mail from numbered folder directories and a text list that names them. A
 * folder's place in the vector is its directory's number, so places are not erased: a deleted
 * folder becomes a nameless place that CreateFolder fills again. Methods load the list on demand
 * under the mailbox lock, which is recursive because they call each other. Changes set
 * folderListChanged, and SaveFolderList writes the list and clears the flag. The address book,
 * rules and Message-IDs live in member objects that Unload drops along with the folders.
 */
#include "users/mailbox/user_mailbox.h"

#include "foundation/files/file_data.h"
#include "foundation/files/file_ops.h"
#include "message/email.h"
#include "users/mailbox/mailbox_names.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailbox/mailbox_track_file.h"
#include "users/mailfolder/mailfolder_result.h"
#include "foundation/text/ascii_case.h"

#include <algorithm>
#include <filesystem>
#include <strings.h>
#include <vector>

namespace {

constexpr const char* kFolderListName = "foldername.dat";
constexpr const char* kSharedListName = "publicshare.dat";
constexpr const char* kSharedPrefix = "Other Users/";

// An unreadable file and an empty one both give an empty string, so a new mailbox loads as one
// without folders.
std::string ReadWholeFile(const std::string& path, bool* found)
{
    std::unique_ptr<CStr> data(ReadFileData(path.c_str(), nullptr, nullptr, "rb"));
    *found = data != nullptr;
    if (!data || !data->data)
        return std::string();
    return std::string(data->data, static_cast<size_t>(data->length));
}

// Splits at LF, keeping LFs inside double quotes; quotes stay in the text.
std::vector<std::string> SplitSharedList(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    for (char c : text) {
        // Three lines a, "b LF c" in quotes, and d give three entries, the second keeping its LF.
        // Empty lines are dropped, and an unclosed quote joins the rest of the text into one
        // entry.
        if (c == '"')
            quoted = !quoted;
        if (c == '\n' && !quoted) {
            if (!current.empty())
                out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        out.push_back(current);
    return out;
}

}  // namespace

CUserMailbox::~CUserMailbox()
{
    // This empties the list without going through RemoveLease, so the save and unload it would
    // trigger are left to the Unload below.
    leases.ReleaseAllLeases();
    Unload();
}

void CUserMailbox::Init(const std::string& domainName, const std::string& userName, const std::string& dir,
                        int compressFolders, int compressSpecial)
{
    domain = domainName;
    user = userName;
    key = MakeMailboxKey(domainName, userName);
    directory = dir;
    std::replace(directory.begin(), directory.end(), '\\', '/');
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    compress = compressFolders;
    compressInboxDrafts = compressSpecial;
}

void CUserMailbox::SetSpecialFolderNames(const std::string& inbox, const std::string& drafts, const std::string& sent)
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    // These names hold until LoadFolderList meets a line marked as special, whose stored name then
    // replaces the one given here.
    defaultName = inbox;
    draftsName = drafts;
    sentName = sent;
}

std::string CUserMailbox::FolderDirectory(size_t index) const
{
    return directory + "folder" + std::to_string(index) + '/';
}

// Reads both lists once; later calls return at once until Unload. A line is an optional kind, then
// "subscribed" or "folder", the number, a colon and the name: "defaultsubscribed0:INBOX" is place
// 0, the subscribed default folder INBOX. A missing file gives an empty but loaded list.
void CUserMailbox::LoadFolderList()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    if (folders)
        return;
    bool found = false;
    sharedSubscriptions = SplitSharedList(ReadWholeFile(directory + kSharedListName, &found));
    folders = std::make_unique<std::vector<std::unique_ptr<CMailFolderStore>>>();
    std::string text = ReadWholeFile(directory + kFolderListName, &found);
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 2;
        // The first line holds the version text that FolderListText writes, not a folder.
        if (first) {
            first = false;
            continue;
        }
        // The place comes from the order of the lines; the number written in the line is not read.
        size_t index = folders->size();
        auto folder = std::make_unique<CMailFolderStore>();
        std::string rest = line;
        std::string* special = nullptr;
        bool inboxKind = false;
        if (rest.rfind("default", 0) == 0) {
            rest.erase(0, 7);
            special = &defaultName;
            inboxKind = true;
        } else if (rest.rfind("sent", 0) == 0) {
            rest.erase(0, 4);
            special = &sentName;
        } else if (rest.rfind("drafts", 0) == 0) {
            rest.erase(0, 6);
            special = &draftsName;
            inboxKind = true;
        }
        bool subscribed = rest.rfind("subscribed", 0) == 0;
        // The first colon ends the prefix, so a folder name may itself hold colons.
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(colon + 1);
            if (special)
                *special = name;
            folder->SetFolder(FolderDirectory(index).c_str(), name.c_str(), subscribed, true,
                              inboxKind ? compressInboxDrafts : compress);
        }
        // A line without a colon still takes a place, or all later folders would be matched with
        // the wrong directories.
        folders->push_back(std::move(folder));
    }
    folderListChanged = false;
}

// Builds the text that LoadFolderList reads back; a sent folder "Sent" at place 2 that is not
// subscribed gives "sentfolder2:Sent". Needs the folders loaded. Nameless places are written too,
// so that the numbering survives a reload.
std::string CUserMailbox::FolderListText()
{
    std::string text = "Ver1.00\r\n";
    for (size_t n = 0; n < folders->size(); ++n) {
        CMailFolderStore& folder = *(*folders)[n];
        std::string name = folder.GetName();
        // Changed access-control lists are saved here because SaveFolderList visits them itself
        // only when the folder list is unchanged.
        if (!name.empty() && folder.GetACL() && folder.GetACL()->IsChanged())
            folder.GetACL()->Save();
        if (!name.empty() && name == defaultName)
            text += "default";
        else if (!name.empty() && name == sentName)
            text += "sent";
        else if (!name.empty() && name == draftsName)
            text += "drafts";
        text += folder.IsSubscribed() ? "subscribed" : "folder";
        text += std::to_string(n) + ':' + name + "\r\n";
    }
    return text;
}

bool CUserMailbox::SaveFolderList()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    // With nothing loaded there is nothing to write, and that counts as success.
    if (!folders)
        return true;
    // Access rights can change without the list changing, so they are saved on their own here.
    if (!folderListChanged) {
        bool saved = true;
        for (auto& folder : *folders) {
            CDataACL* acl = folder->GetName().empty() ? nullptr : folder->GetACL();
            // Save stands first in the condition so that one failure does not keep the remaining
            // lists from being saved.
            if (acl && acl->IsChanged())
                saved = acl->Save() && saved;
        }
        return saved;
    }
    std::error_code error;
    // A new mailbox may not have its directory yet, and both files below go into it.
    std::filesystem::create_directories(directory, error);
    std::string shared;
    // The LF goes between entries only: "a" and "b" give "a", LF, "b", which SplitSharedList takes
    // apart again.
    for (size_t n = 0; n < sharedSubscriptions.size(); ++n)
        shared += (n ? "\n" : "") + sharedSubscriptions[n];
    bool saved = WriteMailboxFile(directory + kSharedListName, shared);
    std::string listPath = directory + kFolderListName;
    // The previous list is copied before it is replaced, so the backup holds the state before this
    // save.
    if (std::filesystem::exists(listPath, error))
        CopyFileWithOptions(listPath.c_str(), (listPath + ".backup").c_str(), 1, 1, 1, 0);
    saved = WriteMailboxFile(listPath, FolderListText()) && saved;
    // After a failure the flag stays set, and the next save writes both files again.
    if (saved)
        folderListChanged = false;
    return saved;
}

// Gives the place of a named folder, ignoring ASCII case, or a negative number. Callers hold the
// mailbox lock and rely on the load done here before they use the folder vector. Nameless places
// are passed over, so an empty name finds nothing.
int32_t CUserMailbox::FindPlace(const std::string& name)
{
    LoadFolderList();
    for (size_t n = 0; n < folders->size(); ++n) {
        std::string folderName = (*folders)[n]->GetName();
        if (!folderName.empty() && AsciiEqualNoCase(folderName, name))
            return static_cast<int32_t>(n);
    }
    return kMailboxNoFolder;
}

CMailFolderStore* CUserMailbox::Track(CMailFolderStore* folder)
{
    if (folder && trackFile)
        trackFile->Record(time(nullptr), folder->GetPath());
    return folder;
}

// Looks only: it neither creates a special folder nor writes to the trace. The folder stays owned
// by the mailbox, and the pointer ends with Unload, or when CreateFolder refills a deleted place.
CMailFolderStore* CUserMailbox::FindFolder(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    int32_t place = FindPlace(name);
    return place < 0 ? nullptr : (*folders)[place].get();
}

CMailFolderStore* CUserMailbox::CreateSpecialFolder(const std::string& specialName, bool subscribed)
{
    CMailFolderStore* folder = nullptr;
    // Inbox and drafts share one compression setting, by the same split that LoadFolderList makes.
    bool inboxKind = specialName == defaultName || specialName == draftsName;
    CreateFolder(specialName, &folder, inboxKind, subscribed);
    return folder;
}

CMailFolderStore* CUserMailbox::GetFolder(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    CMailFolderStore* folder = FindFolder(name);
    if (!folder) {
        // A special folder that does not exist yet is created when first asked for, with the
        // configured spelling: asking for "inbox" creates "INBOX" if that is the name set. Other
        // unknown names give null.
        for (const std::string* special : {&defaultName, &draftsName, &sentName}) {
            if (!special->empty() && AsciiEqualNoCase(*special, name)) {
                folder = CreateSpecialFolder(*special, false);
                break;
            }
        }
    }
    return Track(folder);
}

// The callers pass the name member itself by reference. When FindFolder loads the list and that
// replaces the name, the search and the creation both use the stored one.
CMailFolderStore* CUserMailbox::GetSpecialFolder(const std::string& specialName)
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    if (specialName.empty())
        return nullptr;
    CMailFolderStore* folder = FindFolder(specialName);
    if (!folder)
        folder = CreateSpecialFolder(specialName, false);
    return Track(folder);
}

CMailFolderStore* CUserMailbox::GetDefaultFolder()
{
    return GetSpecialFolder(defaultName);
}

CMailFolderStore* CUserMailbox::GetDraftsFolder()
{
    return GetSpecialFolder(draftsName);
}

CMailFolderStore* CUserMailbox::GetSentFolder()
{
    return GetSpecialFolder(sentName);
}

int32_t CUserMailbox::CreateFolder(const std::string& requested, CMailFolderStore** out, bool inboxCompression,
                                   bool subscribed)
{
    // The list file has one folder per line, so the name ends at the first CR or LF: "Work", CR
    // LF, "x" becomes "Work".
    std::string name = requested.substr(0, requested.find_first_of("\r\n"));
    if (out)
        *out = nullptr;
    if (name.empty())
        return kMailboxBadArgument;
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    // This also loads the list, which the loop below needs.
    if (FindPlace(name) >= 0)
        return kMailboxExists;
    int flag = inboxCompression ? compressInboxDrafts : compress;
    CMailFolderStore* folder = nullptr;
    // The first nameless place is used again before the list grows, which keeps the directory
    // numbers low.
    for (size_t n = 0; n < folders->size() && !folder; ++n) {
        if (!(*folders)[n]->GetName().empty())
            continue;
        // A fresh object, so nothing of the place's earlier folder (index,
        // access-control lines, UID validity) carries over to the new one.
        auto fresh = std::make_unique<CMailFolderStore>();
        fresh->SetFolder(FolderDirectory(n).c_str(), name.c_str(), subscribed, true, flag);
        // Mail clients may keep messages by UID and UIDVALIDITY, so the new folder's value must
        // exceed the old one's even within one second: at time 1000 with an old value of 1000 it
        // becomes 1001. The old object is read here, so it may be replaced only afterwards.
        fresh->Index().SetUIDValidity(std::max<uint32_t>(static_cast<uint32_t>(time(nullptr)),
                                                 (*folders)[n]->Index().GetUIDValidity() + 1));
        fresh->SaveMap();
        (*folders)[n] = std::move(fresh);
        folder = (*folders)[n].get();
    }
    if (!folder) {
        auto fresh = std::make_unique<CMailFolderStore>();
        // The current size is the next free place, so the directory number has to be taken before
        // the push.
        fresh->SetFolder(FolderDirectory(folders->size()).c_str(), name.c_str(), subscribed, true, flag);
        folders->push_back(std::move(fresh));
        folder = folders->back().get();
    }
    folderListChanged = true;
    SaveFolderList();
    if (out)
        *out = folder;
    return kMailboxOk;
}

// Can be repeated: a folder that exists is refused by CreateFolder and stays as it is. Unlike the
// special folders created on demand, these start subscribed.
void CUserMailbox::CreateSpecialFolders()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    if (!defaultName.empty())
        CreateFolder(defaultName, nullptr, true, true);
    if (!draftsName.empty())
        CreateFolder(draftsName, nullptr, true, true);
    if (!sentName.empty())
        CreateFolder(sentName, nullptr, false, true);
}

// Empties a folder's directory and clears its name, but keeps the object and its place, so the
// folders after it keep their numbers.
int32_t CUserMailbox::DeleteFolder(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    int32_t place = FindPlace(name);
    if (place < 0)
        return kMailboxNotFound;
    CMailFolderStore* folder = (*folders)[place].get();
    // A folder under compaction is in use by that work, so its files must not be removed now.
    if (compaction.IsCompacting(folder))
        return kMailboxBusy;
    // The files are listed before anything changes: a folder that cannot
    // be listed stays as it is.
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder->GetPath(), error), end; !error && it != end;
         it.increment(error)) {
        // A separate error code keeps a failed type check on one entry from looking like a failed
        // listing. Subdirectories are left alone.
        std::error_code kind;
        if (!it->is_directory(kind))
            files.push_back(it->path());
    }
    if (error)
        return kMailboxNotOpen;
    // Closed before its files are removed, so the folder does not go on working with deleted
    // files.
    folder->Close();
    folder->SetName("");
    for (const std::filesystem::path& file : files)
        std::filesystem::remove(file, error);
    folderListChanged = true;
    SaveFolderList();
    return kMailboxOk;
}

int32_t CUserMailbox::RenameFolder(const std::string& oldName, const std::string& newName)
{
    if (oldName.empty())
        return kMailboxNotFound;
    if (newName.empty() || newName.find_first_of("\r\n") != std::string::npos)
        return kMailboxBadArgument;
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    // A new name that differs only in case is refused as well, since lookups treat both as the
    // same folder. FindPlace also loads the list used below.
    if (AsciiEqualNoCase(oldName, newName) || FindPlace(newName) >= 0)
        return kMailboxExists;
    int renamed = 0;
    for (auto& folder : *folders) {
        std::string name = folder->GetName();
        // Subfolders move along: renaming "Work" to "Job" turns "Work/2024" into "Job/2024", while
        // "Workshop" stays because the slash is part of the test. Case must match here.
        if (name == oldName || name.rfind(oldName + '/', 0) == 0) {
            // Only the name changes; the numbered directory and its files stay where they are.
            folder->SetName((newName + name.substr(oldName.size())).c_str());
            ++renamed;
        }
    }
    if (!renamed)
        return kMailboxNotFound;
    folderListChanged = true;
    SaveFolderList();
    return kMailboxOk;
}

std::vector<std::string> CUserMailbox::GetFolderNames()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    LoadFolderList();
    std::vector<std::string> names;
    for (auto& folder : *folders) {
        std::string name = folder->GetName();
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> CUserMailbox::ListAllFolderNames(const std::string& filter)
{
    std::vector<std::string> names;
    if (filter.empty())
        return names;
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    LoadFolderList();
    // Deleted places stay in as empty strings, so an index into the result is the one
    // GetFolderNameAt takes.
    for (auto& folder : *folders)
        names.push_back(folder->GetName());
    return names;
}

std::string CUserMailbox::GetFolderNameAt(size_t index)
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    LoadFolderList();
    // A deleted place and an index past the end both give an empty name.
    return index < folders->size() ? (*folders)[index]->GetName() : std::string();
}

std::vector<std::string> CUserMailbox::ListChildFolders(const std::string& parent)
{
    bool every = parent == "*" || parent == "/" || parent == "\\";
    std::vector<std::string> names;
    for (const std::string& name : GetFolderNames()) {
        // The length test comes first, so reading the separator stays inside the name, and it asks
        // for at least one character after it: for "Work", "work/a" passes with 6 > 5, but "Work/"
        // does not. Deeper levels such as "Work/a/b" are listed too.
        if (every || (name.size() > parent.size() + 1 && strncasecmp(name.data(), parent.data(), parent.size()) == 0 &&
                      (name[parent.size()] == '/' || name[parent.size()] == '\\')))
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> CUserMailbox::ListSubscribed()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    LoadFolderList();
    std::vector<std::string> names;
    for (auto& folder : *folders) {
        std::string name = folder->GetName();
        if (!name.empty() && folder->IsSubscribed())
            names.push_back(name);
    }
    // Folders shared by other users are known only by name, so they follow the mailbox's own
    // without a check that they exist.
    names.insert(names.end(), sharedSubscriptions.begin(), sharedSubscriptions.end());
    return names;
}

int32_t CUserMailbox::Subscribe(const std::string& name, bool on)
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    LoadFolderList();
    // Shared folders belong to other mailboxes, so only the name is added or taken out. The change
    // is marked here and written by a later SaveFolderList, while a change to an own folder is
    // saved at once.
    if (name.rfind(kSharedPrefix, 0) == 0) {
        auto found = std::find(sharedSubscriptions.begin(), sharedSubscriptions.end(), name);
        bool present = found != sharedSubscriptions.end();
        if (on && !present)
            sharedSubscriptions.push_back(name);
        else if (!on && present)
            sharedSubscriptions.erase(found);
        if (on != present)
            folderListChanged = true;
        return kMailboxOk;
    }
    // The bare parent of the shared folders is accepted, but nothing is stored for it.
    if (name == "Other Users")
        return kMailboxOk;
    int32_t place = FindPlace(name);
    // Unsubscribing from a folder that does not exist already has the wanted result, so only
    // subscribing fails.
    if (place < 0)
        return on ? kMailboxNotFound : kMailboxOk;
    (*folders)[place]->SetSubscribed(on);
    folderListChanged = true;
    SaveFolderList();
    return kMailboxOk;
}

std::vector<CMailFolderStore*> CUserMailbox::ListFoldersWithRight(const std::string& identifier, char right)
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    LoadFolderList();
    std::vector<CMailFolderStore*> out;
    for (auto& folder : *folders) {
        // A folder without an access-control list is left out, whatever right is asked for; a
        // right of 0 stands for 'l'.
        if (!folder->GetName().empty() && folder->GetACL() &&
            folder->GetACL()->HasRight(identifier, right ? right : 'l'))
            out.push_back(folder.get());
    }
    return out;
}

// The pointers stay owned by the mailbox and are not usable after Unload.
std::vector<CMailFolderStore*> CUserMailbox::NamedFolders()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    LoadFolderList();
    std::vector<CMailFolderStore*> out;
    for (auto& folder : *folders) {
        if (!folder->GetName().empty())
            out.push_back(folder.get());
    }
    return out;
}

void CUserMailbox::SaveAll()
{
    {
        std::lock_guard<std::recursive_mutex> hold(mailboxLock);
        // Folders that were not loaded are not loaded just to be saved.
        if (folders) {
            for (auto& folder : *folders) {
                if (!folder->GetName().empty())
                    folder->SaveMapNow();
            }
            SaveFolderList();
        }
    }
    // Outside the lock's scope, so folder calls from other threads need not wait for these writes.
    addresses.SaveAddressBook();
    rules.SaveRules();
}

void CUserMailbox::Unload()
{
    {
        std::lock_guard<std::recursive_mutex> hold(mailboxLock);
        // Compaction works on the folder objects, so while any is running the folders stay loaded.
        // The address book, rules and Message-IDs are dropped in either case.
        if (!compaction.IsCompacting(nullptr) && folders) {
            // The list text is made from the folder objects, so it has to be saved before they are
            // closed and freed.
            SaveFolderList();
            for (auto& folder : *folders) {
                if (!folder->GetName().empty())
                    folder->Close();
            }
            folders.reset();
        }
    }
    // The book is saved as well: the mail root unloads idle mailboxes
    // without saving them first.
    addresses.Unload();
    rules.Unload();
    messageIds.Unload();
}

bool CUserMailbox::IsLoaded()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    return folders != nullptr;
}

bool CUserMailbox::IsIdle()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    // IsEmpty takes the same lock again, which works because it is recursive. The answer can be
    // outdated as soon as the lock is released.
    return !compaction.IsCompacting(nullptr) && leases.IsEmpty();
}

bool CUserMailbox::IsBusy()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    // The value -1 means no recent activity. Once the period has run out the time is set back to
    // -1, so later calls answer without reading the clock until RecordActivity starts a new
    // period.
    if (lastActivity == -1)
        return false;
    if (time(nullptr) - lastActivity < kBusySeconds)
        return true;
    lastActivity = -1;
    return false;
}

void CUserMailbox::RecordActivity()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    lastActivity = time(nullptr);
}

int32_t CUserMailbox::GetMessageCount()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    // Loads the folder list if needed, so asking for the count can bring an unloaded mailbox back
    // into memory; GetSizeKB does the same.
    LoadFolderList();
    int32_t count = 0;
    for (auto& folder : *folders) {
        if (!folder->GetName().empty())
            count += folder->Index().GetLiveCount();
    }
    return count;
}

int64_t CUserMailbox::GetSizeKB()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    LoadFolderList();
    int64_t bytes = 0;
    for (auto& folder : *folders) {
        if (!folder->GetName().empty())
            bytes += folder->Index().GetLiveSize();
    }
    // Divided once at the end, so remainders add up across folders: two folders of 700 bytes give
    // 1400 / 1024 = 1, where dividing each would give 0.
    return bytes / 1024;
}

int64_t CUserMailbox::GetMemorySize()
{
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    int64_t size = 224 + static_cast<int64_t>(key.size() + domain.size() + directory.size());
    // An estimate must not change what it measures, so folders count only when they are already
    // loaded.
    if (folders) {
        for (auto& folder : *folders)
            size += folder->GetMemorySize();
    }
    for (const std::string& name : sharedSubscriptions)
        size += static_cast<int64_t>(name.size());
    size += messageIds.GetMemorySize();
    return size;
}

int32_t CUserMailbox::DeliverToInbox(CEmail& email)
{
    // Creates the inbox when it does not exist yet; null remains when no default name is set or
    // the creation fails.
    CMailFolderStore* inbox = GetDefaultFolder();
    if (!inbox)
        return kMailboxNoDefaultFolder;
    // Set before AddEmail, so that the message is stored with the field.
    email.traceFields.SetDeliveredTo(GetAddress().c_str());
    int32_t result = inbox->Messages().AddEmail(0, &email, 0, true, false);
    // The lock is taken only for the counter; this method does not hold it while the message is
    // being stored. The counter goes up whatever AddEmail answered, and the caller gets that
    // answer.
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    ++deliveries;
    return result;
}
