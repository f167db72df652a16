// Result codes of the web page base's operations, and the result convention
// of webbase/ and of web/ above it.
//
// - A request handler (HandleRequest, ServeFile, a page's answer) answers
//   the HTTP status it sent.
// - An operation that can fail in ways its caller tells apart answers 0 on
//   success and a negative code named in the result header of its family:
//   web_login_result.h (finding a request's session, logging in, the
//   password reminder), login_value.h and challenge_token.h (reading a
//   signed value); web/ adds its own families (web/web_result.h).
// - An operation that answers an index, a position or a time answers it as
//   0 or more, and kWebNotFound when there is none (or it cannot be read).
// - A question answered yes or no is a bool, never turned into a number.
// Each function's contract, at its declaration, names what it answers. No
// source answers a bare negative number: the result_codes test checks it.
#pragma once

enum : int {
    kWebNotFound = -1,  // an index, position or time answer: there is none
};
