// Result codes of the user imports and exports.
#pragma once

enum : int {
    kUserAdminOk = 0,
    kUserAdminFailed = -1,
    kUserAdminNoDatabase = -3,
    kUserAdminDirectoryFailed = -6,
    kUserAdminRefused = -8,  // a file or user name that breaks its rule
};
