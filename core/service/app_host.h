// The application object as the lower service library sees it. The
// application lives in a library above this one; it registers itself here at
// construction so that message boxes and the service-manager wrapper can ask
// whether the process runs as a service and write to the application log.
#pragma once

class CStr;

class CAppHost {
public:
    virtual ~CAppHost() = default;
    // 1 while the process runs as a service (the service manager started it).
    virtual int IsRunningAsService() = 0;
    virtual const char* GetProductName() = 0;
    virtual const char* GetServiceName() = 0;
    // One line of the application log (types and levels of core/logs/log.h).
    virtual void WriteAppLog(int type, int level, const char* text) = 0;
    // Appends the application's text of a template token it knows (product
    // name, version, build) and answers 1; 0 for any other token.
    virtual int ResolveToken(const char* token, CStr& out)
    {
        (void)token;
        (void)out;
        return 0;
    }
};

// The registered application, or null before there is one (tools, tests):
// the one record of which application runs in this process (the host
// library's GetApp and GetServiceApp look here too).
CAppHost* GetAppHost();
// Registers host (null: none) and returns the one registered before. The
// notices of the lower libraries (foundation/system/notice.h) go to the registered
// host's application log.
CAppHost* SetAppHost(CAppHost* host);
