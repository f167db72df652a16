// The list of shared web folders: loading and saving their definition
// files, making folders (by the administration verbs, and each user's own
// folder on demand), deleting and clearing them, and deciding which folder
// a request path belongs to and whether the requester may use it. Used by
// the main loop thread only.
#pragma once

#include "web/dav/web_folder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CWebSession;

class CWebFolderStore {
public:
    // Where the definitions are kept while LoadFolders has not named a folder.
    static constexpr const char* kDefinitionsFolder = "data/webfolders";
    // The longest uid made for a new folder (the rest of the text is cut).
    static constexpr size_t kMaxUidLength = 64;

    // Every request needs a logged-in user; when false, anonymous requests
    // pass unless the folder requires a login.
    bool authRequired = true;

    // Remembers the definitions folder (created when missing) and the
    // default quota in MB, then Reload. kWebFolderDone.
    int LoadFolders(int32_t defaultQuotaMB, const std::string& definitionsFolder);
    // Drops every folder and reads each "*.dat" file of the definitions
    // folder; a file that cannot be read or parsed is skipped. A definition
    // without a quota gets the user-folder quota when its URI lies under
    // the user-folder URI, else the default quota, and is marked changed.
    void Reload();
    // The settings of the users' own folders (quota in MB; 0: the default
    // quota).
    void SetUserFolders(bool enabled, int32_t quotaMB, const std::string& path, const std::string& uri);

    // Makes a folder of name, local path and URI (no owner yet), with a new
    // uid and definition file name (neither taken by another), marks it
    // changed and appends it; with save, writes the changed definitions.
    // The folder, owned by the store.
    CWebFolder* CreateFolder(const std::string& name, const std::string& localPath, const std::string& uri, bool save);
    // The folder of exactly this uid, or null.
    CWebFolder* FindByUid(std::string_view uid);
    // Deletes the folder's definition file, then the folder (the files it
    // serves stay): kWebFolderDone, kWebFolderNoSuchUid, or kWebFolderFailed
    // when the file could not be deleted.
    int DeleteFolder(std::string_view uid);
    // Deletes every file and subfolder inside the folder's directory:
    // kWebFolderDone, kWebFolderNoSuchUid, or kWebFolderFailed for a path
    // shorter than 4 characters, a folder of the system (IsSystemFolder) or
    // a failed deletion.
    int ClearFolder(std::string_view uid);
    // Writes the definition of every changed folder; kWebFolderDone, or
    // kWebFolderFailed when one could not be written (it stays changed).
    int SaveChanged();

    // The folder of a request path: exact, the first folder whose URI equals
    // the path; else the one whose URI is the longest prefix of the path
    // followed there by '/' or the end (the earlier of equal ones). URIs are
    // compared without regard to case; a path beginning with "//" loses its
    // first character; with enabledOnly disabled folders are passed over.
    CWebFolder* FindFolder(std::string_view path, bool exact, bool enabledOnly) const;
    // Whether the session (null for none) may use folder (null for a path
    // outside every folder): a logged-in user may; without one only when no
    // authentication is required and the folder needs no login. A user
    // folder is open to its own user alone.
    bool CheckAccess(const CWebFolder* folder, const CWebSession* session) const;
    // Makes the session user's own folder (directory and definition) when
    // path lies in it and no folder covers path yet; nothing otherwise.
    void PrepareRequest(std::string_view path, const CWebSession* session);

    // The folders in list order.
    const std::vector<std::unique_ptr<CWebFolder>>& Folders() const { return folders; }
    int32_t DefaultQuotaMB() const { return defaultQuotaMB; }

private:
    // Whether uri lies under the user-folder URI (byte compare over its length).
    bool IsUserFolderURI(std::string_view uri) const;
    // The user name a user-folder path (after the user-folder URI) starts
    // with, up to '/' or the end; empty when path is not under that URI.
    std::string_view UserOfPath(std::string_view path) const;

    std::vector<std::unique_ptr<CWebFolder>> folders;
    std::string definitionsFolder = kDefinitionsFolder;
    int32_t defaultQuotaMB = 0;
    bool userFolders = false;
    int32_t userFolderQuotaMB = 0;
    std::string userFolderPath;
    std::string userFolderURI;
};
