// A configuration text checked against the shipped descriptor before it may
// replace the running one.
#include "core/config/config_check.h"

#include "foundation/text/binstr.h"
#include "tests/support/core/shipped_descriptor.h"

#include <gtest/gtest.h>

#include <string>

// Runs a table of configuration texts through CheckConfigText and compares both the result code
// and the problem message. One descriptor is loaded first and shared by all rows, since it
// supplies the types and ranges the values are held against. Rows for accepted texts expect no
// message, while rows for refused ones name a fragment that must appear in it.
TEST(ConfigCheck, RefusesGarbageLinesAndValuesOutsideTheirType)
{
    CXMLDocument descriptor;
    // Stops the test here on failure, because each row below needs descriptor.root.
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    // Some numbers sit on 32-bit edges: 4294977296 is 2^32 + 10000, so a parser that wrapped would
    // see the valid port 10000, and 2147483648 is one more than the largest int32_t.
    struct Case {
        const char* text;
        int result;
        const char* says;  // part of the problem; null when accepted
    } cases[] = {
        {"[Service]\nPort=10001\n", kConfigCheckOk, nullptr},
        {"// made by hand\n# and kept\n\n[Service]\r\nPort = 1\r\nCPUId=-5\n; note\n  // indented\n[Unknown]\nAny=thing\n",
         kConfigCheckOk, nullptr},
        {"[Service]\nPort=1,000\nHost=\n[Default]\nLogLevel=debug\nLogMaxSize=\n", kConfigCheckOk, nullptr},
        {"[Service]\nPort=65535\nCPUId=2147483647\nCPUAffinity=-2147483648\n", kConfigCheckOk, nullptr},
        // Ports have the range the descriptor gives them, in every section.
        {"[Service]\nPort=65536\n", kConfigCheckBadValue, "Port=65536 in [Service] is not a whole number from 1 to 65535"},
        {"[Service]\nPort=0\n", kConfigCheckBadValue, "Port=0 in [Service] is not a whole number from 1 to 65535"},
        {"[SMTPServer]\nPort=-1\n", kConfigCheckBadValue, "Port=-1 in [SMTPServer] is not a whole number from 1 to 65535"},
        {"no section at all", kConfigCheckNoSection, "holds no section"},
        {"garbage [with a bracket", kConfigCheckNoSection, "holds no section"},
        {"stray\n[Service]\nPort=1\n", kConfigCheckBadLine, "'stray'"},
        {"[Service\nPort=1\n", kConfigCheckNoSection, "holds no section"},
        {"[Service]\nPort=1\n[Other\nA=1\n", kConfigCheckBadLine, "'[Other'"},
        {"[Service]\n=value\n", kConfigCheckBadLine, "'=value'"},
        {"[Service]\nPort=1\nhello world\n", kConfigCheckBadLine, "'hello world' in [Service]"},
        {"[Service] trailing words\nPort=1\n", kConfigCheckBadLine, "' trailing words'"},
        {"[Service]\nPort=4294977296\n", kConfigCheckBadValue, "Port=4294977296 in [Service] is not a whole number"},
        {"[Service]\nPort=2147483648\n", kConfigCheckBadValue, "Port=2147483648"},
        {"[Service]\nPort=10000abc\n", kConfigCheckBadValue, "Port=10000abc"},
        {"[Service]\nPort=-\n", kConfigCheckBadValue, "Port=-"},
        {"[Default]\nLogLevel=Loudest\n", kConfigCheckBadValue, "LogLevel=Loudest in [Default] is not one of Off,"},
        {"[Service]\nTLSMinVersion=1.1\n", kConfigCheckBadValue, "TLSMinVersion=1.1"},
        {"[SMTP]\nLogMaxSize=99999999999\n", kConfigCheckBadValue, "LogMaxSize=99999999999 in [SMTP]"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a message from one row cannot leak into the next, which
        // may expect none.
        CStr problem;
        EXPECT_EQ(CheckConfigText(c.text, descriptor.root, problem), c.result) << c.text;
        // std::string must not be built from a null pointer, so a null data is replaced by "".
        std::string said(problem.data ? problem.data : "", problem.length);
        if (c.says)
            EXPECT_NE(said.find(c.says), std::string::npos) << c.text << "\n" << said;
        else
            EXPECT_EQ(said, "") << c.text;
    }
}
