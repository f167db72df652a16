// The HTTP statuses the WebDAV layer answers with, by name.
#pragma once

enum DavStatus : int {
    kDavOK = 200,
    kDavCreated = 201,
    kDavNoContent = 204,
    kDavMultiStatus = 207,
    kDavBadRequest = 400,
    kDavUnauthorized = 401,
    kDavForbidden = 403,
    kDavNotFound = 404,
    kDavConflict = 409,
    kDavPreconditionFailed = 412,
    kDavLocked = 423,
    kDavNotHandled = 501,  // the request is passed on to the next handler
};
