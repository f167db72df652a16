// The SMTP server's statistics counters, and the interface through which
// the server's decision objects count into them.
#pragma once

#include <cstdint>

// In the order of CSMTPServer::kCounterNames.
enum SMTPCounter : int32_t {
    kEmailRecv,
    kEmailRecvSSL,
    kEmailRecvKBytes,
    kEmailRecvInvalidRecip,
    kEmailRecvBlockRelay,
    kEmailRecvBlockGrey,
    kEmailRecvBlockSender,
    kEmailRecvBlockRecip,
    kEmailRecvBlockIP,
    kCounterCount
};

class CSMTPCounterSink {
public:
    virtual ~CSMTPCounterSink() = default;
    // Adds amount to the counter.
    virtual void Count(SMTPCounter which, int64_t amount = 1) = 0;
};
