// An application's administration server on a free loopback port, served on
// a thread of its own and asked by curl as an administration client asks:
// logged in with the password and the server's token of the moment.
#pragma once

#include "core/crypto/rsa_key_file.h"
#include "host/service_app.h"
#include "host/service_server.h"
#include "tests/support/curl_get.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class LoopbackAdminServer {
public:
    // Serves app (which must outlive this) administered with password; the
    // key pair of the working folder is made when missing. Listening() says
    // whether it came up.
    LoopbackAdminServer(CServiceApp& app, const std::string& password) : password(password)
    {
        if (EnsureRSAKeyFile(kDefaultRSAKeyFile) != 0)
            return;
        server = std::make_unique<CServiceServer>(1025, &app);
        server->fixedPassword.AppendSz(password.c_str());
        const int port = FreeLoopbackPort();
        server->SetPort(port);
        if (port == 0 || server->StartListening(nullptr, nullptr, nullptr, nullptr) != kListenOk)
            return;
        base = "http://127.0.0.1:" + std::to_string(port) + "/";
        serving = std::make_unique<ServingThread>(*server);
    }
    ~LoopbackAdminServer()
    {
        serving.reset();
        server.reset();
    }
    LoopbackAdminServer(const LoopbackAdminServer&) = delete;
    LoopbackAdminServer& operator=(const LoopbackAdminServer&) = delete;

    bool Listening() const { return serving != nullptr; }
    // "http://127.0.0.1:<port>/".
    const std::string& Base() const { return base; }

    // What curl got for verb with the parameters (name and value, each
    // URL-encoded by curl) and, when not empty, a body posted as it is.
    CurlAnswer Ask(const std::string& verb, const std::vector<std::pair<std::string, std::string>>& parameters = {},
                   const std::string& body = "")
    {
        const std::string token = CurlGet(base + "?ACTION=GETENCRYPT", {"-0"}).body;
        // The parameters go into the query either way.
        const char* parameter = body.empty() ? "--data-urlencode" : "--url-query";
        std::vector<std::string> options = {"-0", parameter, "ACTION=" + verb, parameter, "password=" + password + token};
        if (body.empty())
            options.push_back("-G");
        else
            options.insert(options.end(), {"--data-binary", body, "-H", "Content-Type: text/plain"});
        for (const auto& [name, value] : parameters)
            options.insert(options.end(), {parameter, name + "=" + value});
        return CurlGet(base, options);
    }

private:
    std::string password;
    std::string base;
    std::unique_ptr<CServiceServer> server;
    std::unique_ptr<ServingThread> serving;
};
