// What a web folder does with the files below it for the WebDAV methods:
// PUT, DELETE, MKCOL, COPY and MOVE. Every path is mapped with MapPath and
// every file and folder is reached beneath the folder's directory without
// following a link; the results are the HTTP statuses of the answers, and
// the folder's cached size follows each change.
#pragma once

#include "platform/confined_folder.h"

#include <cstdint>
#include <string>
#include <string_view>

class CWebFolder;

class CWebFolderFiles {
public:
    // The methods a file made by PUT allows, in the order its answer lists them.
    static constexpr const char* kFileMethods[] = {"OPTIONS", "TRACE",    "GET",       "HEAD", "DELETE",
                                                   "PUT",     "COPY",     "MOVE",      "PROPFIND",
                                                   "PROPPATCH", "LOCK",   "UNLOCK",    "SEARCH"};

    // Works on folder, which must outlive this object.
    explicit CWebFolderFiles(CWebFolder& folder);

    // Writes body as the whole file path names: to a new file beside it,
    // renamed over it once written. 201 for a new file, 200 for a replaced
    // one; 403 when the path leaves the folder, names the folder itself or
    // a link, or the file would take the folder to its quota or beyond (the
    // size with the new body, in whole KB, not below the quota); 405 when
    // it names a folder; 409 when its parent folder is missing; 403 when
    // the write fails.
    int Put(std::string_view path, std::string_view body);
    // Deletes the file, or the folder with everything below it. 200; 404
    // when nothing is there; 403 for the folder itself, a path leaving it,
    // a link, or a failed deletion.
    int Delete(std::string_view path);
    // Makes one folder. 201; 405 when something is there already (the
    // folder itself too); 409 when its parent is missing; 403 when the
    // path leaves the folder or the folder cannot be made.
    int Mkcol(std::string_view path);
    // Copies (or moves) what path names to targetPath of target (this
    // folder or another one); with shallow a folder is copied without its
    // contents. 201 for a new target, 204 when one was replaced (only with
    // overwrite; 412 without); 404 when the source is missing; 409 when the
    // target's parent is missing; 507 when a copy would take the target
    // folder to its quota or beyond (a move too, between two folders); 403
    // when a path leaves its folder or names a folder itself, both name the
    // same, the target lies inside the source, or the operation fails.
    int CopyMove(std::string_view path, CWebFolder& target, std::string_view targetPath, bool copy,
                 bool overwrite, bool shallow);

private:
    CWebFolder& folder;
    CConfinedFolder root;
};
