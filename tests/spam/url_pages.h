// nginx serving the linked pages of the spam blocker's download tests on
// loopback, started once for the test program on first use.
#pragma once

#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <memory>
#include <string>

// The pages: "/" (index.html), page.htm, empty.htm (blanks only) and
// long.htm (9000 bytes).
class URLPages {
public:
    TempFolder folder;
    ServerProcess nginx;
    int port = FreeLoopbackPort();
    std::string error;

    bool Start()
    {
        std::filesystem::create_directories(folder.Path("temp"));
        folder.Write("www/index.html", "<html>site root</html>");
        folder.Write("www/page.htm", "  <html>spam page</html>\r\n");
        folder.Write("www/empty.htm", " \r\n\t ");
        folder.Write("www/long.htm", std::string(9000, 'x'));
        const std::string config = folder.Write(
            "nginx.conf", "daemon off;\nmaster_process off;\npid " + folder.Path("nginx.pid") + ";\nerror_log " +
                              folder.Path("error.log") + " warn;\nevents { worker_connections 16; }\nhttp {\n" +
                              " access_log off;\n client_body_temp_path " + folder.Path("temp") +
                              ";\n server {\n  listen 127.0.0.1:" + std::to_string(port) + ";\n  root " +
                              folder.Path("www") + ";\n }\n}\n");
        return nginx.Start({"/usr/sbin/nginx", "-e", folder.Path("error.log"), "-c", config}, port, 10000, error);
    }
};

// The pages' server, started on the first call and stopped when the
// program ends; null when nginx is not installed or did not start.
inline URLPages* SharedURLPages()
{
    static const std::unique_ptr<URLPages> pages = []() -> std::unique_ptr<URLPages> {
        if (!ProgramAvailable("/usr/sbin/nginx"))
            return nullptr;
        auto started = std::make_unique<URLPages>();
        return started->Start() ? std::move(started) : nullptr;
    }();
    return pages.get();
}
