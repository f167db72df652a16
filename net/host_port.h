// An endpoint setting: the host, port, SSL flag and local bind address that a
// client talks to or a server listens on. Components fill it from their
// configuration on every reconfiguration; the setters raise a sticky changed
// flag whenever a value differs, so that only what really changed restarts.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

class CHostPort {
public:
    CStr host;               // host name or dotted address; empty when none
    int32_t port = -1;       // -1 when none
    uint8_t ssl = 0;         // 1 when the endpoint speaks TLS from the start
    uint8_t changed = 0;     // sticky: raised by the setters, lowered only by ClearChanged
    CStr bindAddress;        // local address to bind outgoing sockets to; empty when none
    uint8_t verifyPeer = 1;  // a TLS client checks the server's certificate and name

    CHostPort() = default;
    CHostPort(const char* host, int32_t port, int ssl);
    CHostPort(const CHostPort&) = delete;
    CHostPort& operator=(const CHostPort&) = delete;
    virtual ~CHostPort() = default;

    // Stores what differs and returns 1 when anything did (raising the
    // changed flag), else 0. Hosts compare byte for byte; a host never given
    // a buffer differs from every text. A null host empties a stored one.
    int Set(const char* host, int32_t port, int ssl);
    // Stores a differing bind address (null: empty) and raises the changed
    // flag; returns the sticky changed flag, not only this call's change.
    int SetBindAddress(const char* text);
    // Stores whether TLS clients check the server (raising the changed flag
    // when it differs); returns the sticky changed flag.
    int SetVerifyPeer(int on);
    // Set with other's host, port and flag, then SetBindAddress with its bind
    // address and SetVerifyPeer with its checking: 1 when those return
    // non-zero, else the result of Set.
    int SetFrom(const CHostPort& other);
    // For the owner once it has acted on the change (a connection made).
    void ClearChanged() { changed = 0; }
};
