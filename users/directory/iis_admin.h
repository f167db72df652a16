// The web server's and SMTP service's settings as the Windows IIS metabase
// keeps them: the virtual directory serving the web pages, the IIS SMTP
// smart host and binding. There is no IIS on this platform: every
// operation answers kADSINotPresent and, where it takes a message, the text
// "not available on this platform".
#pragma once

#include "users/directory/adsi.h"

#include <string>

class CSZList;

class CIISAdmin : public CADSI {
public:
    // Creates or changes the virtual directory name of web site site for
    // folder with the access flags (1 read, 2 write, 4 script and execute,
    // 8 default document, 16 directory browsing). 0, -1, kADSINotPresent or
    // kADSIBindFailed; message says why.
    int SetVirtualDirectory(long site, const std::string& name, const std::string& folder, std::string& message,
                            long accessFlags);
    // Deletes the virtual directory name of web site site; the results of
    // SetVirtualDirectory.
    int DeleteVirtualDirectory(long site, const std::string& name, std::string& message);
    // Sets the SMTP service instance's smart host (an empty one: none),
    // giving the previous type and host. 0, kADSINotPresent or
    // kADSIBindFailed.
    int SetSMTPSmartHost(long instance, const std::string& smartHost, long& previousType,
                         std::string& previousHost);
    // The SMTP service instance's smart host type and host; the results of
    // SetSMTPSmartHost.
    int GetSMTPSmartHost(long instance, long& type, std::string& host);
    // Makes binding ("address:port", a ':' appended when missing) the SMTP
    // service instance's one binding, appending the earlier ones to
    // previousBindings. 0, kADSINotPresent, kADSIAttributeNotFound or
    // kADSIBindFailed.
    int AddSMTPLoopbackBinding(long instance, const std::string& binding, CSZList* previousBindings);
    // 1 when the root of web site 1 can be bound, else 0.
    int TestRootAccess();
};

// The -testiis self-test: checks that web site 1 can be reached, creates the
// virtual directory "test" for "c:\temp" with the flags 13, then deletes it.
// 0 when both steps succeeded; otherwise the failing result and its text in
// message.
int TestIISVirtualDirectory(std::string& message);

// 1 when the IIS service is installed (with the IIS version text, and in
// message what keeps the web pages from being served through it), else 0.
// Both texts are emptied first. There is no IIS service here: 0.
int CheckIISAvailable(std::string& version, std::string& message);
