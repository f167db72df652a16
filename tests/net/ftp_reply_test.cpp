// Reading FTP replies from received bytes, as they arrive in pieces.
#include "net/ftp_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TakeCase {
    const char* received;
    int taken;           // 1 when a whole reply is taken
    int code;
    const char* text;    // the reply taken
    const char* left;    // what stays received
};

TEST(FTPReply, TakesWholeRepliesOnly)
{
    const TakeCase cases[] = {
        {"220 ready\r\n", 1, 220, "220 ready\r\n", ""},
        {"220 ready", 0, 0, "", "220 ready"},
        {"230-Welcome\r\n", 0, 0, "", "230-Welcome\r\n"},
        {"230-Welcome\r\n  230 not the end\r\n230 done\r\n221 bye\r\n", 1, 230,
         "230-Welcome\r\n  230 not the end\r\n230 done\r\n", "221 bye\r\n"},
        // A different code inside a multi-line reply does not end it.
        {"211-Features\r\n500 x\r\n211 End\r\n", 1, 211, "211-Features\r\n500 x\r\n211 End\r\n", ""},
        {"noise\r\n\r\n150 opening\r\n", 1, 150, "150 opening\r\n", ""},
        {"noise\r\n", 0, 0, "", ""},
        {"12\n", 0, 0, "", ""},
        {"999\n", 1, 999, "999\n", ""},
    };
    for (const TakeCase& test : cases) {
        SCOPED_TRACE(test.received);
        CStr received(test.received);
        CStr text;
        int code = 0;
        EXPECT_EQ(CFTPReply::Take(received, &code, text), test.taken);
        EXPECT_EQ(code, test.code);
        EXPECT_EQ(std::string(text.data ? text.data : "", text.length), test.text);
        EXPECT_EQ(std::string(received.data ? received.data : "", received.length), test.left);
    }
}

TEST(FTPReply, ReadsThePassivePort)
{
    const struct {
        const char* text;
        int port;
    } cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,4,1).\r\n", 1025},
        {"227 =127,0,0,1,0,21\r\n", 21},
        {"227 Entering Passive Mode (127,0,0,1,256,1)\r\n", 0},
        {"227 Entering Passive Mode (127,0,0,1,4)\r\n", 0},
        // Numbers too long for an int are refused, not wrapped.
        {"227 (1,2,3,4,99999999999999999999,1)\r\n", 0},
        {"227 (1,2,3,4,1,4294967297)\r\n", 0},
        {"22", 0},
        {"", 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(CFTPReply::PassivePort(test.text), test.port);
    }
}

}  // namespace
