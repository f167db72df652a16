// Reading the SMTP client's replies from the bytes received so far: the
// first whole reply (one line, or "ddd-" lines ended by "ddd " or "ddd"),
// read as FTP replies are (the two share the form), and a line that does
// not begin with a reply code taken whole as no reply at all.
#pragma once

#include "foundation/text/binstr.h"

// Takes the first whole reply off the front of received: true with its
// code and its text (every line, line ends kept); a first line without a
// three-digit code is taken alone with the code 0. False while the reply
// is incomplete (received unchanged).
bool TakeSMTPReply(CStr& received, int* code, CStr& text);
