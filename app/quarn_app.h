// The product's application object: the mail server application with the
// product's identity and component set.
#pragma once

#include "app/component_table.h"
#include "mailcore/app/mail_server_app.h"

class CQuarnApp : public CMailServerApp {
public:
    // The administration port without a descriptor, and the identity that
    // "-version" prints as "Tarnwick Tarnwick Quarn 4.8.0.008".
    static constexpr int kAdminPort = 10000;

    CQuarnApp()
        : CMailServerApp(kAdminPort, "Tarnwick", "", "Tarnwick Quarn",
                         "Sophisticated configurable auditing and archiving of your email", "4.8.0", "008",
                         QuarnComponentFactory())
    {
    }

    // The product's and the mail server's options (product_options.h):
    // non-zero when one was handled; a failed one sets the exit code.
    int ProductCommandLine() override;
};
