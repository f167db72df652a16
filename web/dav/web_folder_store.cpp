// The list of shared web folders.
#include "web/dav/web_folder_store.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/codecs/base64.h"
#include "foundation/files/dir_list.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/folders.h"
#include "foundation/files/unique_name.h"
#include "foundation/text/binstr.h"
#include "net/http_web_session.h"
#include "platform/confined_file.h"
#include "web/dav/web_folder_result.h"

#include <strings.h>

#include <ctime>

namespace {

// Whether uri, compared without regard to case, begins path and is
// followed there by '/' or the end.
bool URICovers(std::string_view uri, std::string_view path)
{
    if (path.size() < uri.size() || strncasecmp(path.data(), uri.data(), uri.size()) != 0)
        return false;
    return path.size() == uri.size() || path[uri.size()] == '/';
}

// The logged-in user of session, or empty.
std::string_view SessionUser(const CWebSession* session)
{
    return session && session->HasUser() ? session->user.View() : std::string_view();
}

}  // namespace

int CWebFolderStore::LoadFolders(int32_t quotaMB, const std::string& folder)
{
    definitionsFolder = folder;
    defaultQuotaMB = quotaMB;
    if (!FileReadable(definitionsFolder.c_str()))
        CreateDirectoryTree(definitionsFolder.c_str(), 0);
    Reload();
    return kWebFolderDone;
}

void CWebFolderStore::Reload()
{
    folders.clear();
    CDirList walker(definitionsFolder.c_str());
    walker.SetMask("*.dat");
    walker.SetFlags(kListFiles);
    for (CFileObject* entry = walker.First(); entry; entry = walker.Next()) {
        std::unique_ptr<CStr> text(ReadFileData(entry->GetPath(), nullptr, nullptr));
        if (!text || text->length == 0)
            continue;
        CXMLDocument document;
        if (document.Parse(text->length, text->data, nullptr) != kXMLParsed || !document.root)
            continue;
        auto folder = std::make_unique<CWebFolder>();
        folder->definitionPath = entry->GetPath();
        folder->ReadDefinition(*document.root);
        if (folder->quota == 0) {
            const int32_t quotaMB = IsUserFolderURI(folder->uri) ? userFolderQuotaMB : defaultQuotaMB;
            folder->quota = quotaMB * 1024;
            folder->changed = true;
        }
        folders.push_back(std::move(folder));
    }
}

void CWebFolderStore::SetUserFolders(bool enabled, int32_t quotaMB, const std::string& path, const std::string& uri)
{
    userFolders = enabled;
    userFolderQuotaMB = quotaMB;
    userFolderPath = path;
    userFolderURI = uri;
}

CWebFolder* CWebFolderStore::CreateFolder(const std::string& name, const std::string& localPath,
                                          const std::string& uri, bool save)
{
    auto folder = std::make_unique<CWebFolder>();
    folder->SetLocalPath(localPath);
    folder->name = name;
    folder->uri = uri;
    const std::string seed = localPath + name + uri + std::to_string(static_cast<long long>(time(nullptr)));
    CStr uid;
    Base64Encode(seed, uid, 1);
    uid.Trim();
    if (static_cast<size_t>(uid.length) > kMaxUidLength)
        uid.length = static_cast<int32_t>(kMaxUidLength);
    uid.SanitizeFileName(1, 1);
    std::string base = uid.length > 0 ? std::string(uid.View()) : "webfolder";
    CStr path((definitionsFolder + "/" + base + ".dat").c_str());
    MakeUniqueFileName(path, 0);
    folder->definitionPath = path.View();
    // The file's base name, which the unique name may have changed, is the uid.
    CStr fileName;
    ExtractFileName(path.data, fileName);
    folder->uid = fileName.View().substr(0, static_cast<size_t>(fileName.length) - 4);
    folder->changed = true;
    CWebFolder* made = folder.get();
    folders.push_back(std::move(folder));
    if (save)
        SaveChanged();
    return made;
}

CWebFolder* CWebFolderStore::FindByUid(std::string_view uid)
{
    for (const auto& folder : folders)
        if (folder->uid == uid)
            return folder.get();
    return nullptr;
}

int CWebFolderStore::DeleteFolder(std::string_view uid)
{
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        if ((*it)->uid != uid)
            continue;
        if (!DeleteFileSafe((*it)->definitionPath.c_str(), 0))
            return kWebFolderFailed;
        folders.erase(it);
        return kWebFolderDone;
    }
    return kWebFolderNoSuchUid;
}

int CWebFolderStore::ClearFolder(std::string_view uid)
{
    CWebFolder* folder = FindByUid(uid);
    if (!folder)
        return kWebFolderNoSuchUid;
    const std::string& path = folder->LocalPath();
    if (path.size() < 4 || IsSystemFolder(path.c_str()))
        return kWebFolderFailed;
    if (!DeleteFilesOlderThan(path.c_str(), -1))
        return kWebFolderFailed;
    folder->SetLocalPath(path);
    return kWebFolderDone;
}

int CWebFolderStore::SaveChanged()
{
    int result = kWebFolderDone;
    for (const auto& folder : folders)
        if (folder->changed && !folder->SaveDefinition())
            result = kWebFolderFailed;
    return result;
}

CWebFolder* CWebFolderStore::FindFolder(std::string_view path, bool exact, bool enabledOnly) const
{
    if (path.starts_with("//"))
        path.remove_prefix(1);
    CWebFolder* best = nullptr;
    for (const auto& folder : folders) {
        if (enabledOnly && !folder->enable)
            continue;
        const std::string& uri = folder->uri;
        if (exact) {
            if (uri.size() == path.size() && strncasecmp(uri.data(), path.data(), uri.size()) == 0)
                return folder.get();
        } else if (URICovers(uri, path) && (!best || uri.size() > best->uri.size())) {
            best = folder.get();
        }
    }
    return best;
}

bool CWebFolderStore::IsUserFolderURI(std::string_view uri) const
{
    return !userFolderURI.empty() && uri.starts_with(userFolderURI);
}

std::string_view CWebFolderStore::UserOfPath(std::string_view path) const
{
    if (userFolderURI.empty() || !path.starts_with(userFolderURI))
        return {};
    path.remove_prefix(userFolderURI.size());
    if (path.starts_with('/'))
        path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

bool CWebFolderStore::CheckAccess(const CWebFolder* folder, const CWebSession* session) const
{
    const std::string_view user = SessionUser(session);
    const bool allowed = !user.empty() || (!authRequired && (!folder || !folder->login));
    if (!allowed)
        return false;
    if (userFolders && folder && IsUserFolderURI(folder->uri))
        return !user.empty() && UserOfPath(folder->uri) == user;
    return true;
}

void CWebFolderStore::PrepareRequest(std::string_view path, const CWebSession* session)
{
    const std::string_view user = SessionUser(session);
    if (!userFolders || user.empty() || FindFolder(path, false, false))
        return;
    // The user's name becomes one folder name: one that could not be (a
    // '/', "..") never names a directory.
    if (UserOfPath(path) != user || !IsSingleFileName(user))
        return;
    std::string directory = userFolderPath;
    for (char& character : directory)
        if (character == '\\')
            character = '/';
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    directory += user;
    if (!FileReadable(directory.c_str()))
        CreateDirectoryTree(directory.c_str(), 0);
    std::string uri = userFolderURI;
    while (!uri.empty() && uri.back() == '/')
        uri.pop_back();
    uri += '/';
    uri += user;
    CWebFolder* folder = CreateFolder(std::string(user), directory, uri, false);
    folder->owner = user;
    folder->quota = (userFolderQuotaMB != 0 ? userFolderQuotaMB : defaultQuotaMB) * 1024;
    folder->enable = true;
    folder->login = true;
    folder->browse = false;
    SaveChanged();
}
