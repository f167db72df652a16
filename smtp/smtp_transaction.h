// The mail transaction a session has under way: what its MAIL settled
// about the sender, and the message it created, which RCPT and DATA go on
// to fill. Lives from an accepted MAIL to the next MAIL, RSET or the end of
// the message.
#pragma once

#include "message/store_email.h"

#include <cstdint>
#include <memory>

struct CSMTPTransaction {
    bool nullSender = false;     // MAIL FROM:<>
    bool senderAllowed = false;  // the sender matched the allowed-sender list
    int64_t declaredSize = 0;    // SIZE= of the MAIL line; 0 when none
    std::unique_ptr<CStoreEmail> message;
};
