// The product's application object: the mail server application with the
// product's identity, its component set and its own layer of command-line
// options ahead of the mail server's.
#pragma once

#include "app/component_table.h"
#include "mailcore/app/mail_server_app.h"
#include "host/service_control.h"

class CReports;
class CWebUI;

class CProductApp : public CMailServerApp {
public:
    // The administration port without a descriptor, and the identity that
    // "-version" prints as "Tarnwick Tarnwick Quarn 4.8.0.008".
    static constexpr int kAdminPort = 10000;

    CProductApp()
        : CMailServerApp(kAdminPort, "Tarnwick", "", "Tarnwick Quarn",
                         "Sophisticated configurable auditing and archiving of your email", "4.8.0", "008",
                         QuarnComponentFactory())
    {
        // Installed, it runs sandboxed as a user of its own.
        GetServiceControl().hardenedUnit = 1;
        GetServiceControl().serviceUser = "quarn";
        // The product serves its pages through the built-in web interface.
        webUISwitch = 1;
    }

    // The command line after the service framework's tools: the product's
    // own options, then, for an option the product layer passes on or does
    // not know, the mail server's (product_options.h). 1 when an option was
    // handled (the process then ends; a failed one sets exit code 1), 0 to
    // let the start continue.
    int ProductCommandLine() override;
    bool IsStartOption(const char* option) override;
    void ListProductOptions(COptionList& out) override;
    // The Exchange shell tools of the command line (power_shell_tool.h).
    int RunPowerShellTools(const char* option) override;
    // The mail server's components, then the user database handed to the
    // Web UI's server, which logs users in to the pages against it.
    int BuildComponents() override;

    // The built-in web interface: the Web UI component with its built-in
    // pages, its server's multiplexer, and its areas, where the components
    // add their pages (null while there is no Web UI component).
    CServiceAppComponent* NewWebUIComponent() override;
    CMultiplexer* GetWebUIMultiplexer() override;
    CWebPageHost* GetWebPages() override;
    // The Reports component with its report list, and the tick that lets
    // it publish the next due issue.
    CServiceAppComponent* NewReportsComponent() override;
    void PublishDueReports() override;
    // The SMTP server and the Web UI, on their standard ports.
    std::vector<StandardListener> StandardListeners() const override;

private:
    // The Web UI component NewWebUIComponent made; the component list owns
    // it, and GetWebUI() says whether it is still there.
    CWebUI* madeWebUI = nullptr;
    // The Reports component NewReportsComponent made; the component list
    // owns it.
    CReports* madeReports = nullptr;
};
