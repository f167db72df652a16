// The spam blocker's command-line tools and self-tests: slots that the
// spam blocker's library fills when it is part of the build; until then the
// options that call them say they are not available in this build.
#pragma once

#include "mailcore/app/subsystem_tool.h"

struct SpamBlockerTools {
    // "-dnsblupdate" with four texts: the spam-sample download test.
    SubsystemTool sampleDownload;
    // "-testspamurldownload": the spam URL downloader's test.
    SubsystemTool urlDownload;
    // "-honeypotlistglobalbees", "-honeypotthreshglobalbees",
    // "-honeypotlistbees": the honeypot hive's tests.
    SubsystemTool listGlobalBees;
    SubsystemTool threshGlobalBees;
    SubsystemTool listBees;
    // "-testspamshapetext": trains the spam-shape agents on a text.
    SubsystemTool shapeText;
};

// The process's one set of slots; filled before the command line is read
// (by the product's component table), read by the mail server's options.
inline SpamBlockerTools& SpamBlockerToolSlots()
{
    static SpamBlockerTools tools;
    return tools;
}
