// quarn: e-mail archiving and auditing server.
#include "app/quarn_app.h"

int main(int argc, char** argv)
{
    CQuarnApp app;
    app.CallMain(argc, argv);
    return app.Exit();
}
