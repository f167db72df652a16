// Result codes of the user database's lookups, password checks, list and
// route operations.
#pragma once

enum : int {
    kUsersOk = 0,
    kUsersBadArgument = -1,
    kUsersFailed = -1,              // a database or directory operation that failed
    kUsersNoIndex = -1,             // an index look-up that finds none
    kUsersNotFound = -3,
    kUsersWrongPassword = -4,
    kUsersDirectoryAdminRefused = -5,
    kUsersDirectoryError = -6,
    kUsersNotCreated = -7,
    kUsersDatabaseError = -10,
    kUsersLdapError = -11,
};

// Bits of a user's flags column.
enum : int32_t {
    kUserActive = 0x1,
    kUserActiveDirectory = 0x10,
    kUserLdap = 0x20,
    kUserForward = 0x100,
    kUserForwardDeliver = 0x200,
    kUserReviewsSpam = 0x400,
};
