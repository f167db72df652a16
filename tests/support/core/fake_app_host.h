// An application stand-in for tests: registered while it lives, it
// records the application log's lines.
#pragma once

#include "core/service/app_host.h"

#include <string>
#include <vector>

// Construction installs the object through SetAppHost and destruction puts the previous host back,
// so nested hosts must end in reverse order. Tests set the public fields to choose the answers.
class CFakeAppHost : public CAppHost {
public:
    struct Line {
        int type;
        int level;
        std::string text;
    };

    CFakeAppHost() { previous = SetAppHost(this); }
    ~CFakeAppHost() override { SetAppHost(previous); }

    int IsRunningAsService() override { return runningAsService; }
    // The pointer leads into productName, so changing that string can invalidate it.
    const char* GetProductName() override { return productName.c_str(); }
    const char* GetServiceName() override { return serviceName.c_str(); }
    void WriteAppLog(int type, int level, const char* text) override { lines.push_back({type, level, text}); }

    int runningAsService = 0;
    std::string productName = "Quarn";
    std::string serviceName = "quarn";
    std::vector<Line> lines;

private:
    CAppHost* previous;
};
