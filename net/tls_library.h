// The process-wide start of the TLS library, made by the network start-up
// before any TLS session and deleted by the clean-up. OpenSSL is linked in,
// so loading it only initialises it.
#pragma once

class CSSPILibrary {
public:
    CSSPILibrary() = default;
    CSSPILibrary(const CSSPILibrary&) = delete;
    CSSPILibrary& operator=(const CSSPILibrary&) = delete;
    virtual ~CSSPILibrary() = default;

    // kNetOk, or kNetNoTls when OpenSSL cannot start (TLS is then unavailable).
    int Load();
};
