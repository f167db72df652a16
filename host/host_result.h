// Result codes of the host layer: the command-line tools, the service's
// control and admin server, the directory listings (the host lookups of
// the network library answer kHost* codes of their own). An operation that
// answers only whether it worked answers kServiceOk (0) or kServiceFailed
// (-1), having said why on its output or log where it has one; a look-up of
// a position or a time answers it as 0 or more, kServiceNotFound when there
// is none.
#pragma once

enum : int {
    kServiceOk = 0,
    kServiceFailed = -1,
    kServiceNotFound = -1,
    kProxyAllTypes = -1,  // a proxy type that names none: every type
};
