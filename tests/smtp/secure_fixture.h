// The Secure component in a folder of its own, configured from the lines a
// test gives with the packed descriptor, and its key command answered as
// the administration server answers it: the result code at once, the body
// once the worker that makes the key has finished.
#pragma once

#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "smtp/secure/secure_component.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/host/admin_verb.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

class SecureComponentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
        secure = std::make_unique<CSecureComponent>(folder.Path());
    }

    // Configures the component from lines of the configuration file.
    void Configure(const std::string& lines)
    {
        ASSERT_EQ(0, config.LoadText(lines.c_str()));
        ASSERT_EQ(1, secure->Configure(&config, descriptor.root, 0));
    }

    // SECUREDKIM with query; the body is the streamed answer (waited for,
    // at most a minute) or, for an error, the reply's text.
    AdminVerbAnswer Ask(const std::string& query)
    {
        AdminVerbAnswer answer;
        std::unique_ptr<CSendSource> source = Begin(query, answer);
        if (source)
            answer.reply = Finish(*source);
        return answer;
    }

    // SECUREDKIM with query as far as the handler goes: its code and, for an
    // error, the reply's text in answer; the source the answer streams from.
    std::unique_ptr<CSendSource> Begin(const std::string& query, AdminVerbAnswer& answer)
    {
        CAdminReply reply;
        const std::string head = "POST /SECUREDKIM?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n";
        CStr raw(static_cast<int32_t>(head.size()), head.data());
        CHTTPRequest request;
        request.Set(0, "127.0.0.1", static_cast<int32_t>(head.size()), &raw, nullptr);
        answer.code = RunSourceVerb(*secure, "SECUREDKIM", &request, &reply);
        handedToSource = reply.GetSource() != nullptr && reply.text.length == 0;
        answer.reply = reply.text.data ? std::string(reply.text.data, static_cast<size_t>(reply.text.length)) : "";
        return reply.TakeSource();
    }

    // The body of a source, once it is ready (at most a minute).
    static std::string Finish(CSendSource& source)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!source.IsReady() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        CStr body;
        source.Fill(body);
        return body.data ? std::string(body.data, static_cast<size_t>(body.length)) : "";
    }

    // A key file of domain and selector below the key folder.
    std::string KeyFile(const std::string& domain, const std::string& selector, const char* suffix) const
    {
        return folder.Path("data/certs/dkim/" + domain + "/" + selector + suffix);
    }

    // The public key's DER in base64 on one line, as openssl makes it from
    // the key file.
    static std::string KeyBase64(const std::string& publicKeyFile)
    {
        ToolResult run = RunTool(
            {"sh", "-c", "openssl pkey -pubin -in \"$0\" -outform DER | base64 -w0", publicKeyFile}, 20000);
        return run.exitCode == 0 ? run.output : "openssl failed: " + run.output;
    }

    TempFolder folder;
    CXMLDocument descriptor;
    CConfig config;
    std::unique_ptr<CSecureComponent> secure;
    // Whether the last Ask left the body to a source, answering nothing itself.
    bool handedToSource = false;
};
