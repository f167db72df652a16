// Result codes of the web folder store's administration operations
// (deleting and clearing a folder, the component's verbs).
#pragma once

enum : int {
    kWebFolderDone = 0,
    kWebFolderNoSuchUid = -2,  // no folder has that uid
    kWebFolderFailed = -9,     // a file operation failed, or the folder may not be cleared
};
