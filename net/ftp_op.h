// One operation of an FTP job: an upload, a download, a change of folder or
// a new folder, with the local and remote paths it works on.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/system/job_op.h"

enum FTPOpKind : int {
    kFTPUpload = 0,
    kFTPDownload = 1,
    kFTPChangeFolder = 2,
    kFTPMakeFolder = 3,
};

class CFTPOp : public COp {
public:
    int kind = kFTPUpload;
    CStr localPath;
    CStr remotePath;
    CStr tempName;        // a replacing upload goes here first: the remote path and "_"
    int deleteAfter = 0;  // the local file is deleted once transferred

    // Not done yet: error -2 "Couldn't connect" until the job reaches it.
    CFTPOp(int opKind, const char* local, const char* remote, int replace, int deleteLocal)
        : kind(opKind), localPath(local ? local : ""), remotePath(remote ? remote : ""),
          deleteAfter(deleteLocal)
    {
        if (replace && remotePath.length > 0) {
            tempName.Set(remotePath.length, remotePath.data);
            tempName.AppendChar('_');
        }
        SetError(-2, "Couldn't connect", 0);
    }
};
