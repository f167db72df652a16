// The client side of NTLM over HTTP: nothing first, then the negotiate
// message, then the authenticate message with an LMv2 response computed from
// the server's challenge. Tokens leave as Base64.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

class CNTLMClient {
public:
    // responseKind 1: NTLMv2 (the LMv2 response); the only kind made.
    CNTLMClient(const char* user, const char* password, int responseKind);
    CNTLMClient(const CNTLMClient&) = delete;
    CNTLMClient& operator=(const CNTLMClient&) = delete;
    virtual ~CNTLMClient();

    // Step 0: -2 with nothing; step 1: the negotiate message, -2; step 2: the
    // authenticate message from the challenge in responseHeader; later: -1.
    // out is then replaced by its Base64 form.
    int Step(const char* responseHeader, CBinStr& out, CBinStr& errorText);
    int HandleChallenge(const char* responseHeader, CBinStr& out, CBinStr& errorText);

    int GetStep() const { return step_; }

protected:
    // The nonce of the LMv2 response; random bytes unless a test overrides it.
    virtual int MakeClientNonce(uint8_t nonce[8]);

private:
    int step_ = 0;
    CStr user_;
    CStr password_;
    int responseKind_;
};

// The 32-byte negotiate message (OEM text and NTLM flags, no names).
void NTLMMakeNegotiate(CBinStr& out);
