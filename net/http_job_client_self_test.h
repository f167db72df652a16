// The HTTP job client's self-test: a large client run through many idle
// main-loop passes with its pending list emptied on each one.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

// Connections, rate limits and passes of the self-test's client.
inline constexpr const char* kHTTPSelfTestClientName = "httpClientTest";
inline constexpr int32_t kHTTPSelfTestConnections = 32;
inline constexpr int32_t kHTTPSelfTestPasses = 10000;

// Starts the network layer (ended again when it was not running before),
// builds a job client of kHTTPSelfTestConnections connections with its
// rate limits set and runs kHTTPSelfTestPasses passes without waiting,
// emptying the pending list on each (every 1,000th pass a job for a
// loopback URL is queued first and so taken away unrun). report receives
// the client's job lists as XML. 0 when the network layer started, no pass
// reported work, no connection became active and every list ended empty;
// else -1.
int HTTPJobClientSelfTest(CStr& report);
