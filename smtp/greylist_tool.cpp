// The command-line tool "-greylist".
#include "smtp/greylist_tool.h"

#include "mailcore/app/mail_server_app.h"
#include "smtp/greylist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Loads, dumps and saves in this order and stops at the first failure, so a data file that could
// not be read is never written over.
int RunGreylistTool(CMailServerApp& app, const CSZList*)
{
    CGreylist greylist;
    greylist.SetLog(app.GetComponentLog(nullptr));
    if (greylist.Load() != kGreylistOk) {
        std::fprintf(stderr, "-greylist: %s cannot be read: %s\n", greylist.Path().c_str(), std::strerror(errno));
        return 1;
    }
    if (greylist.WriteText() != kGreylistOk) {
        std::fprintf(stderr, "-greylist: %s.txt cannot be written: %s\n", greylist.Path().c_str(),
                     std::strerror(errno));
        return 1;
    }
    // The file is rewritten only when the greylist is dirty after loading; otherwise it stays
    // untouched.
    if (greylist.IsDirty() && greylist.Save() != kGreylistOk) {
        std::fprintf(stderr, "-greylist: %s cannot be written: %s\n", greylist.Path().c_str(), std::strerror(errno));
        return 1;
    }
    // Counts what is left after the sweep of the load. The text dump has been written by now even
    // when the count is 0.
    if (greylist.MainCount() == 0)
        std::printf("The greylist in %s is empty\n", greylist.Path().c_str());
    else
        std::printf("%d greylist entries listed in %s.txt\n", static_cast<int>(greylist.MainCount()),
                    greylist.Path().c_str());
    return 0;
}
