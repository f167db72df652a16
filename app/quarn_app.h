// The product's application object: the mail server application with the
// product's component set.
#pragma once

#include "app/component_table.h"
#include "mailcore/app/mail_server_app.h"

class CQuarnApp : public CMailServerApp {
public:
    CQuarnApp()
        : CMailServerApp(10000, "Quarn", "", "Quarn", "E-mail archiving and auditing", QUARN_VERSION, "1",
                         QuarnComponentFactory())
    {
    }
};
