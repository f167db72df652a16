// The mechanisms the server runs itself when it has no SASL library:
// PLAIN, LOGIN, CRAM-MD5 and the first half of NTLM. The client's data
// arrives already Base64-decoded.
#pragma once

#include "net/auth_authenticator.h"

#include <cstdint>

class CPlainMechanism : public CServerMechanism {
public:
    int GetMechanism() const override { return kAuthMechPlain; }
    const char* GetName() const override { return "PLAIN"; }
    int Step(const CBinStr* in, CBinStr& out) override;
};

class CLoginMechanism : public CServerMechanism {
public:
    int GetMechanism() const override { return kAuthMechLogin; }
    const char* GetName() const override { return "LOGIN"; }
    int Step(const CBinStr* in, CBinStr& out) override;
};

// The base of the built-in challenge-response mechanisms.
class CChallengeMechanism : public CServerMechanism {};

class CCramMD5Mechanism : public CChallengeMechanism {
public:
    int GetMechanism() const override { return kAuthMechCramMD5; }
    const char* GetName() const override { return "CRAM-MD5"; }
    int Step(const CBinStr* in, CBinStr& out) override;

    int MakeChallenge(const CBinStr* in, CBinStr& out);
    int CheckResponse(const CBinStr* in, CBinStr& out);
    const char* GetChallenge() const { return challenge_.data ? challenge_.data : ""; }

protected:
    // The random number and the time of the challenge; 0, or -1 when either
    // cannot be made. Tests replace them.
    virtual int ChallengeParts(uint32_t* random, unsigned long* time);

private:
    CStr challenge_;
};

class CNTLMServerMechanism : public CChallengeMechanism {
public:
    int GetMechanism() const override { return kAuthMechNTLM; }
    const char* GetName() const override { return "NTLM"; }
    void Start(CAuthenticator* authenticator) override;
    int Step(const CBinStr* in, CBinStr& out) override;

    int HandleNegotiate(const CBinStr* in, CBinStr& out);
    uint32_t GetClientFlags() const { return clientFlags_; }
    const uint8_t* GetChallenge() const { return challenge_; }

private:
    uint32_t clientFlags_ = 0;
    uint8_t challenge_[8] = {};
};

// The built-in mechanism for name when the mask allows it, not yet started;
// null otherwise.
CServerMechanism* CreateBuiltinMechanism(const char* name, int mask);

// The server's NTLM flags for a client's negotiate flags.
uint32_t NTLMServerFlags(uint32_t clientFlags, bool haveHostName);
