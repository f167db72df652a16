// curl as the tests' HTTP client: one request and what it answered.
#pragma once

#include "tests/support/run_tool.h"

#include <cstdlib>
#include <string>
#include <vector>

struct CurlAnswer {
    int status = 0;  // 0 when curl got no answer
    std::string body;
};

// Asks url with curl's extra options (the path as written: curl leaves dots
// alone); the status and the body. The time allowed is a busy machine's,
// not what a test measures.
inline CurlAnswer CurlGet(const std::string& url, std::vector<std::string> options = {})
{
    std::vector<std::string> args = {"curl", "-s", "--path-as-is", "--max-time", "30", "-o", "-", "-w", "\n%{http_code}"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(url);
    const ToolResult result = RunTool(args, 35000);
    CurlAnswer answer;
    const size_t cut = result.output.rfind('\n');
    if (cut == std::string::npos)
        return answer;
    answer.status = atoi(result.output.c_str() + cut + 1);
    answer.body = result.output.substr(0, cut);
    return answer;
}
