// Basic credentials, a password in the clear, are looked at only for a
// request that came over TLS or from this machine.
#include "net/http_request.h"
#include "net/http_server.h"

#include <gtest/gtest.h>

namespace {

TEST(HTTPServerBasicAllowed, OnlyOverTLSOrFromThisMachine)
{
    struct Case {
        const char* address;
        int secure;
        int allowed;
    } cases[] = {
        {"127.0.0.1", 0, 1}, {"127.8.9.10", 0, 1}, {"::1", 0, 1},       {"::ffff:127.0.0.1", 0, 1},
        {"192.0.2.7", 0, 0}, {"10.0.0.1", 0, 0},   {"2001:db8::1", 0, 0}, {"", 0, 0},
        {"192.0.2.7", 1, 1}, {"2001:db8::1", 1, 1},
    };
    for (const Case& c : cases) {
        CHTTPRequest request;
        request.clientAddress.Set(static_cast<int32_t>(strlen(c.address)), c.address);
        request.secure = c.secure;
        EXPECT_EQ(CHTTPServer::BasicAllowed(&request), c.allowed) << c.address << " secure " << c.secure;
    }
}

}  // namespace
