// ostrel: the archive store and index service.
#include "archivestore/ostrel_app.h"

int main(int argc, char** argv)
{
    COstrelApp app(QUARN_VERSION);
    app.CallMain(argc, argv);
    app.Exit();
    // Non-zero when a command-line option or the start failed.
    return app.GetCommandRun().GetExitCode();
}
