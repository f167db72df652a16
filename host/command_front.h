// The administration front of every component: the directory verbs (while
// the component has a browse folder and the request's "uid" names it),
// else the component's own Command.
#pragma once

#include <cstdint>

class CAdminReply;
class CHTTPRequest;
class CServiceAppComponent;

// Answers the verb for component into reply: a result code of
// admin_result.h, kAdminNotHandled when neither the directory verbs nor
// the component know it.
int32_t CommandFront(CServiceAppComponent& component, const char* verb, int flags, CHTTPRequest* request,
                     CAdminReply* reply);
