// Result codes of the network library's operations.
//
// The library's result convention:
// - An operation that answers only whether it worked answers kNetOk (0) on
//   success and a negative code on failure. kNetFailed (-1) is the plain
//   failure; when the socket layer failed, its Winsock code is then read with
//   WSAGetLastError. The other codes name a failure the caller treats apart.
// - An operation that answers a count, a length, a position or an index
//   (sending and receiving, CSocketSet::Wait, the DNS reader's positions, the
//   match and domain lists' Find, the issue time of a nonce) answers it as 0
//   or more, and a negative code (kNetNotFound or kNetFailed, both -1) when
//   there is none or it failed.
// - The authentication layer answers the codes of auth_result.h (kAuth*),
//   whose numbers the SASL exchange fixes.
// Some numbers carry a second name where a caller reads them in one context
// only. Each function's contract, at its declaration, lists the codes it
// answers.
#pragma once

enum : int {
    kNetOk = 0,
    kNetFailed = -1,
    kNetNotFound = -1,       // a position or index answer: no such entry
    kNetNotYet = -2,         // a name lookup or a TLS close notification is still pending
    kNetEmptyName = -2,      // the certificate name to load is empty
    kNetOutsideMessage = -2, // a field or its data lies outside the message read
    kNetRefused = -3,        // a client refused by the match list
    kNetNoUdpTable = -3,     // the UDP connection table cannot be read
    kNetTimeout = -4,
    kNetNoLookup = -4,       // no host-lookup service to resolve a name
    kNetNoTcpTable = -4,     // the TCP connection table cannot be read
    kNetNotKnown = -4,       // no public name or address of this machine is known
    kNetTablesOnly = -5,     // the connection tables were read but not their owners
    kNetNoTls = -5,          // the TLS library cannot start
    kNetNoCertificate = -6,  // no certificate store, or no such certificate in it
    kNetClosed = -7,         // the peer closed the connection
    kNetBadCertificate = -13, // the certificate and its key cannot be used
    kNetNoHost = -10001,     // empty host name, or a name that does not resolve
    kNetNoMemory = -10003,   // out of memory, or a buffer too small
    kNetWouldBlock = -10004, // try again after the next wait on the socket set
};
