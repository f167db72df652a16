// The network verbs: the listening servers with their ports, the
// multiplexers with their connections, and dropping connections.
#include "foundation/text/search.h"
#include "net/multiplexed_server.h"
#include "net/multiplexer.h"
#include "host/admin_reply.h"
#include "host/builtin_verbs.h"
#include "host/main_loop.h"
#include "host/service_app.h"
#include "core/service/admin_result.h"

#include <cstring>

namespace {

// The document start and the opening of the "service" element.
RunState OpenServiceElement(CServiceApp& app, CStr& out)
{
    RunState state = ReadRunState(app);
    AppendDocumentStart(out);
    // Stopping outranks paused, so a paused service that is shutting down shows as "stopped".
    out.AppendFormat("<service status=\"%s\">\r\n",
                     state.stopping ? "stopped" : state.paused ? "paused" : "running");
    return state;
}

// The connections of every listed multiplexer whose name occurs in the
// selection, in one block named "Mixed" with their totals; nothing when
// none is selected.
void WriteMergedStatus(CServiceApp& app, const char* selection, RunState state, CStr& out)
{
    int64_t sockets = 0, created = 0, active = 0;
    int matched = 0;
    // Collected apart from out, because the totals belong in the opening tag and are known only
    // after the loop.
    CStr connections;
    for (int32_t i = 0; i < app.GetMainLoop().GetMultiplexers().count; ++i) {
        CMultiplexer* multiplexer = app.GetMainLoop().GetMultiplexers().GetAt(i);
        // The search runs from the selection to the name: with the selection "smtp pop3", a
        // multiplexer named "POP3" is taken because its name occurs in that text.
        if (!StrFindNoCaseSz(selection, multiplexer->name.data ? multiplexer->name.data : ""))
            continue;
        ++matched;
        sockets += multiplexer->targetCount;
        created += multiplexer->connections.count;
        active += multiplexer->activeCount;
        multiplexer->WriteStatusXML(state.paused, state.stopping, connections, 0);
    }
    // Leaves before anything is written, so the caller's "service" element stays empty when no
    // name fits.
    if (!matched)
        return;
    out.AppendSz("<multiplexer type=\"mixed\" name=\"Mixed\"><connections");
    AppendNumberAttribute(out, "sockets", sockets);
    AppendNumberAttribute(out, "created", created);
    AppendNumberAttribute(out, "active", active);
    out.AppendSz(">\r\n");
    out.Append(connections.length, connections.data);
    out.AppendSz("</connections>\r\n</multiplexer>\r\n");
}

}  // namespace

// The element that OpenServiceElement starts is closed here, so an application without servers
// still answers with a complete document. The run state is read once and handed to each server,
// which keeps the answer consistent.
int32_t VerbGetServerStatus(CServiceApp& app, CHTTPRequest*, CAdminReply* reply)
{
    RunState state = OpenServiceElement(app, reply->text);
    // The main loop's multiplexers are of every kind; only servers list.
    for (int32_t i = 0; i < app.GetMainLoop().GetMultiplexers().count; ++i) {
        if (auto* server = dynamic_cast<CMultiplexedServer*>(app.GetMainLoop().GetMultiplexers().GetAt(i)))
            server->WriteServerStatusXML(state.paused, state.stopping, reply->text);
    }
    reply->text.AppendSz("</service>");
    return kAdminSuccess;
}

// A space in the name parameter asks for the merged block, even if just one multiplexer fits in
// the end. Without a space each fitting multiplexer is written as its own entry, and an empty name
// fits them all.
int32_t VerbGetMuxStatus(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply)
{
    RunState state = OpenServiceElement(app, reply->text);
    const char* selection = VerbParam(request, "name");
    if (strchr(selection, ' ')) {
        WriteMergedStatus(app, selection, state, reply->text);
    } else {
        for (int32_t i = 0; i < app.GetMainLoop().GetMultiplexers().count; ++i) {
            CMultiplexer* multiplexer = app.GetMainLoop().GetMultiplexers().GetAt(i);
            // The name is looked for inside the selection here too, so "smtp2" also lists a
            // multiplexer called "smtp".
            if (!*selection || StrFindNoCaseSz(selection, multiplexer->name.data ? multiplexer->name.data : ""))
                multiplexer->WriteStatusXML(state.paused, state.stopping, reply->text, 1);
        }
    }
    reply->text.AppendSz("</service>");
    return kAdminSuccess;
}

// Unlike the status verb, this needs the exact name in the same letter case, so that no
// connections are dropped on a near match. If several multiplexers share the name, each gets the
// uids. The answer is success even when no name matched.
int32_t VerbMuxKickClient(CServiceApp& app, CHTTPRequest* request, CAdminReply*)
{
    const char* name = VerbParam(request, "name");
    const char* uids = VerbParam(request, "uids");
    for (int32_t i = 0; i < app.GetMainLoop().GetMultiplexers().count; ++i) {
        CMultiplexer* multiplexer = app.GetMainLoop().GetMultiplexers().GetAt(i);
        if (multiplexer->name.data && strcmp(multiplexer->name.data, name) == 0)
            multiplexer->CloseConnections(uids);
    }
    return kAdminSuccess;
}
