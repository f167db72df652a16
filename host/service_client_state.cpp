// The service's state through the client: the local service manager when a
// local service was opened, else the administration verbs.
#include "host/service_client.h"

#include "core/service/admin_result.h"
#include "core/service/sc_manager.h"

#include <cstring>

namespace {

// Searches by length, so a zero byte inside the text does not end the search. The match is
// case-sensitive, and an empty text is turned down before its data is looked at.
bool Contains(const CStr& text, const char* pattern)
{
    return text.length > 0 && memmem(text.data, text.length, pattern, strlen(pattern)) != nullptr;
}

}  // namespace

// The negative results of Send land here too, so a request that was never sent and an answer of
// 500 both give kAdminCommsError.
int32_t CServiceClient::RequestError(int32_t status)
{
    return status == 401 ? kAdminNotAuthorized : kAdminCommsError;
}

// Writes through error without a null check; Control has already put a local variable in place of
// a null.
int32_t CServiceClient::StateVerb(const char* verb, int32_t success, int32_t* error)
{
    CStr reply;
    int32_t status = Send(verb, nullptr, nullptr, nullptr, reply);
    if (status != 200) {
        *error = RequestError(status);
        return 3;
    }
    // A service run by the service manager answers this instead of acting.
    if (Contains(reply, "<STATUS>FUNCTION DISABLED</STATUS>")) {
        *error = kAdminDisabled;
        return 3;
    }
    *error = kAdminSuccess;
    return success;
}

int32_t CServiceClient::GetStatus(int32_t* error)
{
    int32_t ignored = 0;
    if (!error)
        error = &ignored;
    // An opened local service is asked first; the GETSTATUS request is made only when there is
    // none.
    if (service) {
        int code = 0;
        int state = service->QueryStatus(1, &code);
        *error = code;
        return state;
    }
    CStr reply;
    int32_t status = Send("GETSTATUS", nullptr, nullptr, nullptr, reply);
    if (status != 200) {
        *error = RequestError(status);
        return kServiceOtherState;
    }
    *error = kAdminSuccess;
    if (Contains(reply, "<STATUS>PAUSED</STATUS>"))
        return kServicePaused;
    if (Contains(reply, "<STATUS>RUNNING</STATUS>"))
        return kServiceRunning;
    if (Contains(reply, "<STATUS>STOPPING</STATUS>"))
        return kServiceStopPending;
    // An answer of 200 with none of the three texts ends here with error at kAdminSuccess, so
    // error, not the state, tells it from a failed request.
    return kServiceOtherState;
}

int32_t CServiceClient::Control(int (CSCService::*action)(int*), const char* verb, int32_t success,
                                int32_t failed, int32_t* error)
{
    int32_t ignored = 0;
    if (!error)
        error = &ignored;
    if (!service) {
        if (verb)
            return StateVerb(verb, success, error);
        *error = serviceError;
        return failed;
    }
    int code = 0;
    // The result only says whether the action was done; code says why not, and may be 0 even then.
    int done = ((*service).*action)(&code);
    *error = code;
    // Neither stopped nor paused: there was nothing to start or continue.
    if (!done && !code && action == &CSCService::StartOrContinue)
        *error = kAdminWrongServiceState;
    return done ? success : failed;
}

int32_t CServiceClient::Stop(int32_t* error)
{
    return Control(&CSCService::Stop, "STOP", 1, 3, error);
}

int32_t CServiceClient::Pause(int32_t* error)
{
    return Control(&CSCService::Pause, "PAUSE", 2, 3, error);
}

int32_t CServiceClient::Continue(int32_t* error)
{
    return Control(&CSCService::StartOrContinue, "CONTINUE", 0, 3, error);
}

// Shares its action with Continue but passes no verb: without a local service nothing is sent,
// error gets serviceError and the result is 4.
int32_t CServiceClient::Start(int32_t* error)
{
    return Control(&CSCService::StartOrContinue, nullptr, 0, 4, error);
}
