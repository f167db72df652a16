// The archive store application.
#include "archivestore/ostrel_app.h"

#include "archivestore/archive_components.h"
#include "archivestore/archive_index_server.h"
#include "archivestore/archive_query_server.h"
#include "archivestore/archive_store.h"
#include "core/config_key.h"
#include "net/archiveproto/archive_proto.h"

COstrelApp::COstrelApp(const char* version)
    : CServiceApp(kArchiveStorePort, "Quarn", "", "Ostrel", "Archive store and index", version, "1"),
      store(std::make_unique<CArchiveStore>())
{
    hardenedUnit = 1;
}

COstrelApp::~COstrelApp() = default;

int COstrelApp::BuildComponents()
{
    AddComponent(new CIndexerComponent(*store));
    indexServer = new CArchiveServerComponent("IndexServer", "indexserver", ConfigKey("indexserver:allowedip"),
                                              new CArchiveIndexServer(*store), kArchiveIndexPort);
    AddComponent(indexServer);
    queryServer = new CArchiveServerComponent("QueryServer", "queryserver", ConfigKey("queryserver:allowedip"),
                                              new CArchiveQueryServer(*store), kArchiveQueryPort);
    AddComponent(queryServer);
    return 1;
}

void COstrelApp::RegisterMultiplexers()
{
    CServiceApp::RegisterMultiplexers();
    if (indexServer)
        AddMultiplexer(indexServer->Server());
    if (queryServer)
        AddMultiplexer(queryServer->Server());
}

void COstrelApp::OnPause()
{
    store->SetPaused(true);
}

void COstrelApp::OnContinue()
{
    store->SetPaused(false);
}
