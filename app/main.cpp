// quarn: e-mail archiving and auditing server.
#include "app/product_app.h"

int main(int argc, char** argv)
{
    CProductApp app;
    app.CallMain(argc, argv);
    app.Exit();
    // Non-zero when a command-line option or the start failed.
    return app.GetCommandRun().GetExitCode();
}
