// The SMTP transport's command-line tools: slots that the SMTP library
// fills when it is part of the build; until then the options that call
// them say they are not available in this build.
#pragma once

#include "mailcore/app/subsystem_tool.h"

struct SMTPTransportTools {
    // "-smtpsenddirs" with its flags (-server, -port, -dir, -domain, -delay,
    // -sockets): the SMTP load tester.
    SubsystemTool loadTester;
    // "-testdkim <folder>": verifies the DKIM signatures of the folder's
    // message files.
    SubsystemTool verifyDKIM;
    // "-testemailsecure": the DKIM signing test.
    SubsystemTool signDKIM;
    // "-greylist": loads the greylist file and tidies and lists it once.
    SubsystemTool greylist;
};

// The process's one set of slots; filled before the command line is read
// (by the product's component table), read by the mail server's options.
inline SMTPTransportTools& SMTPTransportToolSlots()
{
    static SMTPTransportTools tools;
    return tools;
}
