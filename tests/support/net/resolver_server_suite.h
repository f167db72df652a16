// A test suite whose resolver asks a DNS server of its own for the suite's
// life: the scope and the skip reason every such fixture keeps.
#pragma once

#include "tests/support/net/dnsmasq_zone.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Suite is the fixture itself, so that each fixture keeps a server and a
// skip reason of its own. Its SetUpTestSuite makes dns and starts it, or sets
// skipReason when the test cannot run here.
template <typename Suite>
class ResolverServerSuite : public ::testing::Test {
protected:
    // Stops the server and gives the resolver back its usual port.
    static void TearDownTestSuite() { dns.reset(); }

    // Skips the test when skipReason is set, and fails it when the server
    // did not start; a fixture that adds to this returns when
    // IsSkipped() or HasFatalFailure() says either happened.
    void SetUp() override
    {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
        ASSERT_TRUE(dns->error.empty()) << dns->error;
    }

    static inline std::unique_ptr<ResolverServerScope> dns;
    static inline std::string skipReason;
};
