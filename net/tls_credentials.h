// A listening server's TLS credentials: its certificate and private key from
// the certificate store, ready for server sessions.
#pragma once

#include <cstdint>
#include <memory>

typedef struct ssl_ctx_st SSL_CTX;

// Releases the holder's reference to an OpenSSL context.
struct SSLContextRelease {
    void operator()(SSL_CTX* context) const;
};

class CSchannelCredentials {
public:
    std::unique_ptr<SSL_CTX, SSLContextRelease> context;  // null until Load succeeds

    CSchannelCredentials() = default;
    CSchannelCredentials(const CSchannelCredentials&) = delete;
    CSchannelCredentials& operator=(const CSchannelCredentials&) = delete;
    virtual ~CSchannelCredentials();

    // Loads the store's certificate named certificateName with its own key
    // (keyFile is not used). 0; -2 for an empty name; -6 when the store has
    // no such certificate; -13 when certificate and key cannot be used
    // (status then holds the OpenSSL error).
    int Load(const char* certificateName, uint32_t* status, const char* keyFile);
};
