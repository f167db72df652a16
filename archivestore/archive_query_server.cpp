// The query port's requests.
#include "archivestore/archive_query_server.h"

#include "archivestore/archive_index_server.h"
#include "archivestore/archive_store.h"
#include "net/archiveproto/archive_proto.h"
#include "net/http_request.h"

CArchiveQueryServer::CArchiveQueryServer(CArchiveStore& owner)
    : CHTTPServer("QueryServer", 64, kArchiveQueryPort), store(owner)
{
    maxBodyBytes = 65536;
    authenticates = 0;
}

int CArchiveQueryServer::HandleRequest(CWebSession*, CHTTPRequest* request, CSendBuffer* out, int*)
{
    request->ParseURL();
    const char* action = request->GetParam(6, "action", 1);
    if (action && strcmp(action, "status") == 0)
        return WriteArchiveAnswer(out, 200, FormatArchiveStoreStatus(store.Status()));
    return WriteArchiveAnswer(out, 400,
                              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<results total=\"0\" "
                              "error=\"unknown action\"/>");
}
