// Result codes shared by the administration commands of the components, the
// administration server and client, and the service-manager wrapper.
#pragma once

#include <cstdint>

enum : int32_t {
    kAdminSuccess = 0,
    kAdminNoManager = 1,
    kAdminDoesNotExist = 2,
    kAdminCreateFailed = 3,
    kAdminRemoveFailed = 4,
    kAdminMissingServiceMain = 5,
    kAdminOutOfMemory = 6,
    kAdminBadParameter = 7,
    kAdminCommsError = 8,
    kAdminFileNotFound = 10,
    kAdminNotHandled = 11,  // "Method not found": also, not handled, pass it on
    kAdminCouldNotListen = 12,
    kAdminThreadError = 13,
    kAdminForkError = 14,
    kAdminNotModified = 15,
    kAdminNotAuthorized = 16,
    kAdminSystemError = 17,  // a service-manager failure of no other kind
    kAdminAutostart = 18,
    kAdminRetry = 19,
    kAdminInternal = 20,
    kAdminDisabled = 21,
    kAdminDependencyMissing = 22,
    kAdminTimeout = 23,
    kAdminWrongServiceState = 24,
    kAdminNoSpace = 25,  // the disk is full: nothing was saved
};

// The name of a code ("Success", "Manager not initialized", ...); "Unknown"
// for any other number, 9 and 17 among them.
const char* SCMErrorName(int32_t code);
