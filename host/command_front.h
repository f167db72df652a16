// The directory verbs as administration verbs: each is answered by the
// component the request's "uid" names by its section name, while that
// component has a browse folder.
#pragma once

#include <cstdint>

class CAdminReply;
class CAdminVerbs;
class CApp;
class CHTTPRequest;
class CServiceAppComponent;

// Answers the directory verb for component into reply: a result code of
// admin_result.h; kAdminNotHandled when verb is no directory verb, the
// request is not addressed to the component, or it has no browse folder.
int32_t RunComponentDirectoryVerb(CServiceAppComponent& component, const char* verb, CHTTPRequest* request,
                                  CAdminReply* reply);
// Adds the directory verbs of app's components to verbs: each runs for the
// first component of the list that it is addressed to (kAdminNotHandled
// when there is none).
void AddDirectoryVerbs(CApp& app, CAdminVerbs& verbs);
