// The product's application object. Until the mail server application
// exists it configures nothing of its own and builds no components.
#pragma once

#include "host/service_app.h"

class CQuarnApp : public CServiceApp {
public:
    CQuarnApp() : CServiceApp(10000, "Quarn", "", "Quarn", "E-mail archiving and auditing", QUARN_VERSION, "1") {}

    int Configure(CConfig* config, CXMLElement* root, int flag) override { return 1; }
};
