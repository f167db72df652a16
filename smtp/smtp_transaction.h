// The mail transaction a session has under way: what its MAIL settled
// about the sender, the recipients RCPT added, the size of the data DATA
// received, and the message it created, which RCPT and DATA go on to fill.
// Lives from an accepted MAIL to the next MAIL, RSET or the end of the
// message. Main loop thread only.
#pragma once

#include "foundation/text/binstr.h"
#include "message/mail_address.h"
#include "message/store_email.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSMTPTransaction {
public:
    // The envelope (filled by MAIL and RCPT); the status lists it while
    // open is set. sender is the sender's address as MAIL read it, null for
    // the null sender.
    bool open = false;
    CMailAddress sender;
    std::vector<std::string> recipients;
    int64_t dataBytes = -1;      // -1 before DATA
    bool nullSender = false;     // MAIL FROM:<>
    bool senderAllowed = false;  // the sender matched the allowed-sender list
    int64_t declaredSize = 0;    // SIZE= of the MAIL line; 0 when none
    // BODY= of the MAIL line, "7BIT" or "8BITMIME"; empty when none.
    std::string bodyType;
    // The message; it exists while open is set.
    std::unique_ptr<CStoreEmail> message;

    // Forgets what MAIL settled about the sender and its message's body.
    void ResetSender();
    // Drops the message with its recipients, declared size and data size.
    void ReleaseMessage();
    // The status elements of an open transaction: "sndr" (the sender's
    // address without its BATV tag), "rcpt" (the recipients, comma
    // separated, when there are any) and "data" (the bytes received, "-"
    // before DATA), escaped; nothing while none is open.
    void WriteStatusXML(CStr& out) const;
};
