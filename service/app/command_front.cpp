/*
 * Passes the verb on to the component's Command and returns its result.
 */
#include "service/core/component.h"

int32_t CServiceAppComponent::CommandFront(const char* verb, int flags, CHTTPRequest* request, CAdminReply* reply)
{
    return Command(verb, flags, request, reply);
}
