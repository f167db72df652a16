// The product application's command-line step: the product layer, then the
// mail server layer.
#include "app/product_app.h"

#include "app/product_options.h"
#include "archive/exchange/power_shell_tool.h"

#include <cstdio>

int CProductApp::ProductCommandLine()
{
    ProductOptionResult result = RunOptionLayer(OptionLayer::Product, *this);
    if (result == kOptionContinue)
        result = RunOptionLayer(OptionLayer::MailServer, *this);
    if (result == kOptionContinue)
        return 0;
    fflush(stdout);
    if (result == kOptionFailed)
        SetExitCode(1);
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
    return PowerShellTool(GetArguments());
}
