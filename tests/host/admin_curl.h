// curl against an administration server: a free port for it (from the
// loopback helpers), what a request answered, and the RSA string form of a
// password for the HTTP/1.0 login.
#pragma once

#include "tests/support/net/loopback_port.h"
#include "tests/support/run_tool.h"
#include "core/rsa_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

struct CurlAnswer {
    int status = 0;
    std::string body;
};

// GETs url with curl's extra options; the status and the body.
inline CurlAnswer CurlGet(const std::string& url, std::vector<std::string> options = {})
{
    std::vector<std::string> args = {"curl", "-s", "--max-time", "10", "-o", "-", "-w", "\n%{http_code}"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(url);
    ToolResult result = RunTool(args, 15000);
    CurlAnswer answer;
    size_t cut = result.output.rfind('\n');
    if (cut == std::string::npos)
        return answer;
    answer.status = atoi(result.output.c_str() + cut + 1);
    answer.body = result.output.substr(0, cut);
    return answer;
}

// The kind-2 cipher's text of plain under the key pair in keyFile.
inline std::string RSAStringForm(const char* keyFile, const std::string& plain)
{
    CRSACipher cipher(keyFile);
    char* text = nullptr;
    int32_t length = 0;
    EXPECT_EQ(cipher.Encrypt(static_cast<int32_t>(plain.size()), plain.data(), &length, &text, nullptr), 0);
    std::string form(text ? text : "", text ? static_cast<size_t>(length) : 0);
    free(text);
    return form;
}
