// The usage verbs: the statistics, and the memory each component holds.
#include "foundation/text/split.h"
#include "foundation/containers/sz_list.h"
#include "host/admin_reply.h"
#include "host/admin_server.h"
#include "host/app_statistics.h"
#include "host/builtin_verbs.h"
#include "host/service_app.h"
#include "host/service_host.h"
#include "core/service/admin_result.h"
#include "core/statistics/statistics.h"
#include "core/xml/xml_writer.h"
#include "net/ip_location.h"

#include <cstring>

namespace {

constexpr int64_t kKilobyte = 1024;

// <tag uid="uid" kbytes="n"> and the details, or an empty element.
void AppendUsage(CStr& out, const char* tag, const char* uid, int64_t bytes, const CStr& details)
{
    out.AppendFormat("<%s", tag);
    XMLWriteAttribute(out, -1, "uid", -1, uid);
    // Whole kilobytes, rounded down: 1535 bytes are shown as 1.
    AppendNumberAttribute(out, "kbytes", bytes / kKilobyte);
    if (details.length > 0) {
        out.AppendChar('>');
        out.Append(details.length, details.data);
        out.AppendFormat("\r\n</%s>\r\n", tag);
    } else {
        out.AppendSz("/>\r\n");
    }
}

}  // namespace

// Without a statistics manager, or once the service has stopped, the answer is a success with an
// empty text. Otherwise the filter is split at "+" and spaces and its names are passed to the
// writer.
int32_t VerbGetStatistics(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply)
{
    CStatistics* statistics = app.GetStatistics().GetManager();
    if (!statistics || !app.GetServiceHost().GetRunFlags().IsNotStopped())
        return kAdminSuccess;
    const char* filter = VerbParam(request, "filter");
    CSZList pieces;
    TokenizeIntoList(pieces, filter, static_cast<int32_t>(strlen(filter)), "+ ", "", 0, 0, 0);
    CSZList names;
    // Repeated names are dropped, so "a+b a" asks for a and b once each; names that differ in
    // letter case stay separate.
    for (int32_t i = 0; i < pieces.count; ++i)
        names.AddUnique(pieces.GetItem(i), strcmp);
    AppendDocumentStart(reply->text);
    statistics->WriteXML(&names, &reply->text);
    return kAdminSuccess;
}

// Adds up the application's own memory, its components, the administration server and the IP
// locator. The sum is kept in bytes and divided once at the end, so it can exceed the sum of the
// items shown: two items of 1535 bytes show 1 each but add 2 to the total.
int32_t VerbGetMemUsage(CServiceApp& app, CHTTPRequest*, CAdminReply* reply)
{
    int64_t total = app.GetOwnMemoryUsage();
    // The items are gathered first because the total stands in the opening tag, ahead of them.
    CStr items;
    for (int32_t i = 0; i < app.GetComponentCount(); ++i) {
        CServiceAppComponent* component = app.GetComponent(i);
        CStr details;
        int64_t bytes = component->GetMemoryUsage(details);
        total += bytes;
        AppendUsage(items, "comp", component->GetSectionName(), bytes, details);
    }
    const CStr none;
    int64_t serverBytes = 0;
    // A missing server is still listed, with 0, as is a missing locator below, so both entries are
    // in every answer. The server's details are dropped and only its size is used.
    if (CAdminServer* server = app.GetAdminServer()) {
        CStr ignored;
        serverBytes = server->GetMemoryUsage(ignored);
    }
    total += serverBytes;
    AppendUsage(items, "comp", "serviceserver", serverBytes, none);
    const CIPLocation* locator = app.GetIPLocator();
    const int64_t locatorBytes = locator ? locator->GetMemorySize() : 0;
    total += locatorBytes;
    AppendUsage(items, "item", "iplocator", locatorBytes, none);

    AppendDocumentStart(reply->text);
    reply->text.AppendSz("<memory");
    AppendNumberAttribute(reply->text, "kbytes", total / kKilobyte);
    reply->text.AppendSz(">\r\n");
    reply->text.Append(items.length, items.data);
    reply->text.AppendSz("</memory>");
    return kAdminSuccess;
}
