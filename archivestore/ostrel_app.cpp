// The archive store application.
#include "archivestore/ostrel_app.h"

#include "archivestore/archive_components.h"
#include "archivestore/archive_index.h"
#include "archivestore/archive_index_server.h"
#include "archivestore/archive_query_server.h"
#include "archivestore/archive_store.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/text/verb_table.h"
#include "host/command_args.h"
#include "host/main_loop.h"
#include "host/run_status.h"
#include "host/service_control.h"
#include "host/service_server.h"

#include <algorithm>
#include "net/archiveproto/archive_proto.h"

COstrelApp::COstrelApp(const char* version)
    : CServiceApp(kArchiveStorePort, "Quarn", "", "Ostrel", "Archive store and index", version, "1"),
      store(std::make_unique<CArchiveStore>())
{
    GetServiceControl().hardenedUnit = 1;
    // The user of the quarn beside it, so that both write the one working
    // folder.
    GetServiceControl().serviceUser = "quarn";
    // quarn's administration server writes logs/ServiceServer.log in the
    // same folder. The server comes from the installed factory, which may
    // make another kind: only the run time knows.
    if (auto* admin = dynamic_cast<CServiceServer*>(GetAdminServer()))
        admin->UseLogName("OstrelServiceServer");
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

namespace {

// Makes the index again from the packs alone while the service does not
// run; the exit code says whether it succeeded.
void RebuildIndex(COstrelApp& app)
{
    if (app.GetRunStatus().IsOtherInstanceRunning()) {
        app.ReportError("The service runs: stop it before rebuilding its index");
        app.GetCommandRun().SetExitCode(1);
        return;
    }
    if (!app.LoadConfiguration(app.GetServiceName()) || !app.GetDescriptorRoot()) {
        app.GetCommandRun().SetExitCode(1);
        return;
    }
    ArchiveStoreSettings settings = ReadArchiveStoreSettings(app.GetConfig(), app.GetDescriptorRoot());
    std::string folder = settings.dataFolder;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    for (const std::string& index : {folder + "index/ostrel.db", IndexTextPath(folder + "index/ostrel.db")})
        RemoveIndexFile(index);
    CArchiveStore& store = app.Store();
    bool rebuilt = store.Open(settings, app.GetLog()) == kStoreOk && store.AwaitReady();
    CStr line;
    line.Format("Index rebuilt from the packs: %lld messages", static_cast<long long>(rebuilt ? store.Index().Count() : 0));
    store.Close();
    if (app.GetLog())
        app.GetLog()->Write(kLogService, kLogGeneral, rebuilt ? line.data : "The index could not be rebuilt");
    app.GetCommandRun().SetExitCode(rebuilt ? 0 : 1);
}

// The service's own command-line options.
struct OstrelOption {
    const char* name;
    OptionGroup group;
    void (*run)(COstrelApp& app);
    const char* summary;
};

const OstrelOption kOstrelOptions[] = {
    {"-rebuild", OptionGroup::Archive, RebuildIndex, "make the index again from the packs (the service stopped)"},
};

}  // namespace

int COstrelApp::ProductCommandLine()
{
    const OstrelOption* known = FindVerb(kOstrelOptions, ArgumentAt(commandRun.GetArguments(), 1));
    if (!known)
        return 0;
    known->run(*this);
    return 1;
}

void COstrelApp::ListProductOptions(COptionList& out)
{
    for (const OstrelOption& option : kOstrelOptions)
        out.Add(option.group, option.name, option.summary);
}

bool COstrelApp::OffersOptions(OptionGroup group) const
{
    return group == OptionGroup::Running || group == OptionGroup::Administration || group == OptionGroup::Archive;
}

void COstrelApp::RegisterMultiplexers()
{
    CServiceApp::RegisterMultiplexers();
    // A password guessed at the data ports counts as one guessed at the
    // administration port (of the factory's kind, as above).
    auto* admin = dynamic_cast<CServiceServer*>(GetAdminServer());
    for (CArchiveServerComponent* component : {indexServer, queryServer})
        if (component)
            component->DataServer()->SetThrottle(admin ? &admin->throttle : nullptr);
    if (indexServer)
        GetMainLoop().AddMultiplexer(indexServer->DataServer());
    if (queryServer)
        GetMainLoop().AddMultiplexer(queryServer->DataServer());
}

void COstrelApp::OnPause()
{
    store->SetPaused(true);
}

void COstrelApp::OnContinue()
{
    store->SetPaused(false);
}
