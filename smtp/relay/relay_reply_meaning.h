// What a reply means to the relay's session after each command it sends,
// by the class of the reply's code (smtp_reply.h): one table, read by the
// session's wait states.
#pragma once

#include <cstdint>

enum class RelayReplyMeaning : int32_t {
    Ok,          // the command succeeded: on to the next
    GoOn,        // the server asks for more (an AUTH challenge), or STARTTLS goes on without TLS
    Retry,       // not now: the recipients wait for a further host or a later pass
    Fail,        // never: the recipients fail
    Unexpected,  // no reply the command allows: the destination fails at once
};

// What the relay's session waits on a reply to.
enum class RelayAwaited : int32_t { Greeting, Helo, StartTLS, Auth, MailFrom, RcptTo, DataRequest, DataEnd, Rset };

// The meaning of code (0: no reply at all) after awaited.
RelayReplyMeaning RelayReplyMeaningOf(RelayAwaited awaited, int code);
