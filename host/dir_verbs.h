// The directory verbs (command_front.h): browse a component's
// standard folder merged with its custom folder, read a file, and store,
// copy, rename, restore, hide and show files, every write going to the
// custom folder. Each verb answers a result code of admin_result.h: 7 for a
// missing parameter, 16 for a path outside the two folders, 3 when a copy
// failed, 10 when a listing, a read or a store failed.
#pragma once

#include "host/browse_folders.h"

#include <cstdint>
#include <string>

class CAdminReply;
class CHTTPRequest;
class CServiceAppComponent;

struct DirVerbCall {
    CServiceAppComponent& component;
    CHTTPRequest& request;
    CAdminReply& reply;
    CBrowseFolders folders;

    DirVerbCall(CServiceAppComponent& owner, CHTTPRequest& received, CAdminReply& answer);
    // The query parameter, URL-decoded once; null when absent.
    const char* Param(const char* name) const;
    // Locates the parameter "path": 0, 7 when it is missing, 16 when it lies
    // outside the folders.
    int32_t LocatePath(BrowsePath& path) const;
};

// The verb's code, or kAdminNotHandled when verb is not a directory verb.
int32_t RunDirectoryVerb(const char* verb, DirVerbCall& call);

int32_t DirBrowse(DirVerbCall& call);
int32_t DirGet(DirVerbCall& call);
int32_t DirPut(DirVerbCall& call);
int32_t DirCopy(DirVerbCall& call);
int32_t DirRename(DirVerbCall& call);
int32_t DirRestore(DirVerbCall& call);
int32_t DirEnable(DirVerbCall& call);

// Copies the file at path to the custom target of name and shows the target
// again; codes as the verbs.
int32_t CopyFileToCustom(DirVerbCall& call, const char* path, const char* name);
// Removes the file when path lies in the custom folder; true when removed.
bool DeleteCustomFile(const BrowsePath& path);
