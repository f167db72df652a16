// curl against an administration server: a free port for it (from the
// loopback helpers), what a request answered, and the RSA string form of a
// password for the HTTP/1.0 login (from the core helpers).
#pragma once

#include "tests/support/net/loopback_port.h"
#include "tests/support/run_tool.h"
#include "tests/support/core/rsa_string_form.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

struct CurlAnswer {
    int status = 0;
    std::string body;
};

// GETs url with curl's extra options; the status and the body. The time
// allowed is a busy machine's, not what a test measures.
inline CurlAnswer CurlGet(const std::string& url, std::vector<std::string> options = {})
{
    std::vector<std::string> args = {"curl", "-s", "--max-time", "30", "-o", "-", "-w", "\n%{http_code}"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(url);
    ToolResult result = RunTool(args, 35000);
    CurlAnswer answer;
    size_t cut = result.output.rfind('\n');
    if (cut == std::string::npos)
        return answer;
    answer.status = atoi(result.output.c_str() + cut + 1);
    answer.body = result.output.substr(0, cut);
    return answer;
}
