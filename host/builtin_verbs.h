// The service's own administration verbs, which the service application
// adds to its verbs (AddBuiltinVerbs) before any other. Each handler answers one verb into the
// reply and returns a result code of admin_result.h; none fails with an
// error code, and missing parameters take their defaults.
#pragma once

#include <cstdint>

class CAdminReply;
class CAdminVerbs;
class CHTTPRequest;
class CServiceApp;
class CStr;

using VerbHandler = int32_t (*)(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);

// The start of every document: the XML declaration and CR LF.
void AppendDocumentStart(CStr& out);
// ' name="value"'.
void AppendNumberAttribute(CStr& out, const char* name, int64_t value);
// The query parameter name, URL-decoded; "" when the request has none.
const char* VerbParam(CHTTPRequest* request, const char* name);
// The state the verbs report: stopping once a stop was requested, else
// paused while paused (reading it applies a pending continue), else running.
struct RunState {
    int stopping;
    int paused;
};
RunState ReadRunState(CServiceApp& app);

// Adds the verbs below, answered by app, to verbs.
void AddBuiltinVerbs(CServiceApp& app, CAdminVerbs& verbs);

// builtin_verbs.cpp
// "<STATUS>RUNNING</STATUS>" (PAUSED, STOPPING), then a
// <WARNING component="display name"> element per line of the components'
// StatusWarnings.
int32_t VerbGetStatus(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
int32_t VerbStop(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
int32_t VerbPause(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
int32_t VerbContinue(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
int32_t VerbCrash(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
// verbs_config.cpp
int32_t VerbGetConfig(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
int32_t VerbSetConfig(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
int32_t VerbCertEnum(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
// verbs_mux.cpp
int32_t VerbGetServerStatus(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
int32_t VerbGetMuxStatus(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
int32_t VerbMuxKickClient(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
// verbs_log.cpp
int32_t VerbGetLog(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
int32_t VerbClearLog(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
// verbs_usage.cpp
int32_t VerbGetStatistics(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
int32_t VerbGetMemUsage(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply);
