// One world (e2e_world.h) shared by the flow's tests, which each send mail
// of their own and look for it alone: besides the smart host and the
// routed domain, the relay routes two domains to smtp-sinks that fail. The
// relay retries a message at once (a retry period of 0) for as long as a
// test waits. The address that may relay may also relay mail of remote
// senders.
#pragma once

#include "e2e_world.h"

#include <gtest/gtest.h>

inline constexpr char kFlakyDomain[] = "flaky.test";
inline constexpr char kRefusingDomain[] = "refusing.test";

class E2EFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!E2EMissing().empty())
            return;
        world = new E2EWorld;
        // The flaky sink answers 4xx to RCPT until a test starts it anew;
        // the refusing one answers 5xx.
        flaky = new SinkServer;
        refusing = new SinkServer;
        std::string error;
        if (!flaky->StartAt(world->folder, "flaky", 0, {"-r", "RCPT"}, error) ||
            !refusing->StartAt(world->folder, "refusing", 0, {"-f", "RCPT"}, error)) {
            failure = "smtp-sink: " + error;
            return;
        }
        E2ESettings settings;
        settings.routes = std::string(kFlakyDomain) + ":127.0.0.1:" + std::to_string(flaky->port) + "," +
                          kRefusingDomain + ":127.0.0.1:" + std::to_string(refusing->port);
        settings.serverLines = "DomainRestrictSend=0\n";
        settings.relayLines = "RetryPeriod=0\nMaxRetry=100000\n";
        failure = world->Start(settings);
    }
    static void TearDownTestSuite()
    {
        delete world;
        delete flaky;
        delete refusing;
        world = nullptr;
        flaky = refusing = nullptr;
    }
    void SetUp() override
    {
        if (const std::string missing = E2EMissing(); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // The dumps of a sink that hold text.
    static std::vector<std::string> DumpsHolding(const SinkServer& sink, const std::string& text)
    {
        return sink.DumpsHolding(text);
    }
    static std::vector<std::string> DumpsHolding(const std::string& text) { return DumpsHolding(world->sink, text); }

    static inline E2EWorld* world = nullptr;
    static inline SinkServer* flaky = nullptr;
    static inline SinkServer* refusing = nullptr;
    static inline std::string failure;
};
