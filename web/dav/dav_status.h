// The HTTP statuses the WebDAV layer answers with, by name.
#pragma once

enum DavStatus : int {
    kDavOK = 200,
    kDavCreated = 201,
    kDavNoContent = 204,
    kDavPartialContent = 206,
    kDavMultiStatus = 207,
    kDavBadRequest = 400,
    kDavUnauthorized = 401,
    kDavForbidden = 403,
    kDavNotFound = 404,
    kDavMethodNotAllowed = 405,
    kDavConflict = 409,
    kDavPreconditionFailed = 412,
    kDavRangeNotSatisfiable = 416,
    kDavLocked = 423,
    kDavNotHandled = 501,  // the request is passed on to the next handler
    kDavInsufficientStorage = 507,
};
