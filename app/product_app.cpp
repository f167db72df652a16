// The product application's command-line step: the product layer, then the
// mail server layer.
#include "app/product_app.h"

#include "app/product_options.h"
#include "archive/exchange/power_shell_tool.h"
#include "smtp/smtp_server.h"
#include "users/user_database.h"
#include "web/reports.h"
#include "web/web_ui.h"

#include <cstdio>
#include <memory>

// Ties the application framework to the product's option tables, Web UI and reports. The command
// line goes to the product layer first and reaches the mail server layer only if that answers
// kOptionContinue. The two component makers keep a plain pointer to their object and give
// ownership away. Later methods use that pointer only while it equals the component the base class
// returns, so one that was dropped or replaced is not touched.
int CProductApp::ProductCommandLine()
{
    ProductOptionResult result = RunOptionLayer(OptionLayer::Product, *this);
    if (result == kOptionContinue)
        result = RunOptionLayer(OptionLayer::MailServer, *this);
    if (result == kOptionContinue)
        return 0;
    fflush(stdout);
    if (result == kOptionFailed)
        GetCommandRun().SetExitCode(1);
    return 1;
}

bool CProductApp::IsStartOption(const char* option)
{
    return IsProductStartOption(option);
}

void CProductApp::ListProductOptions(COptionList& out)
{
    ListProductOptionLines(out);
}

int CProductApp::RunPowerShellTools(const char*)
{
    return PowerShellTool(GetCommandRun().GetArguments());
}

std::vector<CServiceApp::StandardListener> CProductApp::StandardListeners() const
{
    return {{CSMTPServer::kSectionName, CSMTPServer::kDefaultPort, CSMTPServer::kDefaultSSLPort},
            {CWebUI::kSectionName, CWebUIServer::kDefaultPort, CWebUIServer::kDefaultSSLPort}};
}

int CProductApp::BuildComponents()
{
    // The base class builds first; the user database is fetched afterwards, when the Web UI's
    // server needs it.
    const int built = CMailServerApp::BuildComponents();
    if (madeWebUI && GetWebUI() == madeWebUI)
        madeWebUI->Server().userDB = GetUserDB();
    return built;
}

CServiceAppComponent* CProductApp::NewWebUIComponent()
{
    auto component = std::make_unique<CWebUI>();
    component->Server().CreatePages();
    // The pointer is noted before release() empties the unique_ptr.
    madeWebUI = component.get();
    return component.release();
}

CMultiplexer* CProductApp::GetWebUIMultiplexer()
{
    return madeWebUI && GetWebUI() == madeWebUI ? &madeWebUI->Server() : nullptr;
}

CServiceAppComponent* CProductApp::NewReportsComponent()
{
    auto component = std::make_unique<CReports>();
    component->CreateReportList();
    madeReports = component.get();
    return component.release();
}

void CProductApp::PublishDueReports()
{
    if (madeReports && GetReports() == madeReports)
        madeReports->PublishDue();
}

CWebPageHost* CProductApp::GetWebPages()
{
    return madeWebUI && GetWebUI() == madeWebUI ? &madeWebUI->Server().Areas() : nullptr;
}
