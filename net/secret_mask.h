// Request texts fit for logs and traces: the value of every name=value item
// whose name holds "pass" (in any case: password, TWK_PASSWORD, proxypass)
// or that is the bare "p" of the user verbs (USERADD m=get, USERSETPASS),
// is replaced by "*****", in a request line, a URL, a query string or a
// form body alike.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

// Appends text to out with the password values hidden.
void AppendMaskingSecrets(CStr& out, int32_t length, const char* text);
