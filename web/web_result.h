// Result codes of the web interface's operations.
//
// web/ keeps the result convention of webbase/ (webbase/webbase_result.h)
// and answers its codes. The families of operations whose failures the
// caller tells apart name them beside themselves: search_expression.h
// (compiling a search), dav/web_folder_result.h (the web folders'
// administration), dav/dav_status.h (the statuses WebDAV answers) and
// CWebMailEmailView::ComposeError (why a message was not sent).
#pragma once

#include "webbase/webbase_result.h"

#include <cstdint>

enum : int32_t {
    // The folder of a listed webmail message that is the session's current
    // folder, rather than an index into the mailbox's folder names.
    kWebMailCurrentFolder = -1,
};
