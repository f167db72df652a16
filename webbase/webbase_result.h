// Result codes of the web page base's operations, and the result convention
// of webbase/ and of web/ above it.
//
// - A page's answer to a request (AnswerPage, Render, ServeFile, a page's
//   HandleRequest) answers the HTTP status it sent; a component's
//   HandleRequest and Render answer 1 when what it shows changed or was
//   written, else 0.
// - An operation that can fail in ways its caller tells apart answers 0 on
//   success and a negative code named in the result header of its family:
//   web_login_result.h (finding a request's session, logging in, the
//   password reminder), login_value.h and challenge_token.h (reading a
//   signed value); web/ adds its own families (web/web_result.h).
// - An operation that answers an index, a position or a time answers it as
//   0 or more, and kWebNotFound when there is none (or it cannot be read).
// Each function's contract, at its declaration, names what it answers. No
// source answers a bare negative number: the result_codes test checks it.
#pragma once

enum : int {
    kWebNotFound = -1,  // an index, position or time answer: there is none
};
