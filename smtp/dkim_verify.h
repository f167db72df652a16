// The DKIM verifier of one SMTP session: checks the DKIM signatures of each
// message while it arrives. Per message: Init, Process for every block of
// data in order (dot-stuffing undone), Finish until it stops answering
// kDKIMWaiting, then GetDetails and the domain. Key records are fetched
// through the resolver without waiting: a key not yet answered makes
// Process or Finish answer kDKIMWaiting, and the caller asks again on a
// later pass. Result codes: smtp/dkim_result.h. Main loop thread.
#pragma once

#include "smtp/sender_auth_check.h"

#include <cstdint>
#include <memory>

class CDKIMContext;
class CDKIMKeyLookup;
class CDKIMLibrary;

class CDKIMVerify : public CSenderAuthCheck {
public:
    // With the process's library and resolver.
    CDKIMVerify();
    // With library and lookup, which outlive the verifier.
    CDKIMVerify(CDKIMLibrary& library, CDKIMKeyLookup& lookup);
    ~CDKIMVerify() override;

    // Init.
    int Reset() override;
    // Starts a new message: result 0, domain emptied, the previous
    // message's library state released and a new one made. Returns 0; a
    // library that could not make its state shows in Process and Finish
    // (kDKIMFailed) and GetDetails (kDKIMNoSignature).
    int Init();
    // Gives the next block of the message to the library. Without data a
    // waiting result is cleared and the result returned (0 unless an
    // error stuck). Otherwise 0, kDKIMWaiting when the header has just
    // ended and a signature's key is being looked up, or an error code,
    // which sticks: later blocks are not read and Finish returns it.
    int Process(int32_t length, const char* data);
    // The message's overall result: an error kept from Process unchanged;
    // kDKIMWaiting while a key lookup is outstanding (call again later);
    // else the library's verdict, with the domain set to the signing
    // domain of the signature it chose (the author's domain for a message
    // without signatures). Once given, the same result again.
    int Finish();
    // The per-signature text "#1: Success,#2: <the library's error text>"
    // into out (replaced); 0. kDKIMNotInitialized before the first Init,
    // kDKIMNoSignature when the message has no signature.
    int GetDetails(CStr& out);

    // A library status (DKIM_STAT_*) and the error of the signature it
    // chose (DKIM_SIGERROR_*, or DKIM_SIGERROR_UNKNOWN) as a result code.
    static int MapResult(int status, int signatureError);

private:
    // Asks for the key of every signature not yet answered; kDKIMWaiting
    // while one is outstanding, else 0.
    int FetchKeys();
    // Takes the library's verdict once every key is there.
    int TakeVerdict();

    CDKIMLibrary& library;
    CDKIMKeyLookup& lookup;
    std::unique_ptr<CDKIMContext> context;
};
