/*
 * Offers a verb to the components in list order; the first answer other than kAdminNotHandled ends
 * the search and is returned.
 */
#include "service/app/service_app.h"

#include "service/core/admin_result.h"

int32_t CServiceApp::Command(const char* verb, int flags, CHTTPRequest* request, CAdminReply* reply)
{
    int32_t result = kAdminNotHandled;
    for (int32_t i = 0; i < components.count && result == kAdminNotHandled; ++i)
        result = components.GetAt(i)->CommandFront(verb, flags, request, reply);
    return result;
}
