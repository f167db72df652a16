// The DKIM verifier of one SMTP session: checks the DKIM signatures of each
// message while it arrives. Per message: Init, Process for every block of
// data in order (dot-stuffing undone), Finish until it stops answering
// kDKIMWaiting, then GetDetails and the domain. Key records are fetched
// through the resolver without waiting: a key not yet answered makes
// Process or Finish answer kDKIMWaiting, and the caller asks again on a
// later pass. Result codes: smtp/dkim_result.h. Main loop thread.
#pragma once

#include "smtp/sender_auth_check.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

class CDKIMContext;
class CDKIMKeyLookup;
class CDKIMLibrary;

class CDKIMVerify : public CSenderAuthCheck {
public:
    // Signatures verified of a message unless the owner sets another
    // number: the first ones in the header; the others are ignored, and
    // their keys never asked for.
    static constexpr int32_t kDefaultMaxSignatures = 5;
    // The longest header read for the signatures; a message whose header
    // runs on past it is not verified (kDKIMSyntax).
    static constexpr int32_t kMaxHeaderBytes = 102400;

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
    // into out (replaced); 0. kDKIMNotInitialized before the first Init
    // and after Release, kDKIMNoSignature when the message has no
    // signature. Ignored signatures read "not verified".
    int GetDetails(CStr& out);
    // Frees what the message's verification holds (the library's state, its
    // signatures and keys); a result Finish gave, and the domain, stay.
    void Release();
    // The most signatures verified of each message (at least 1).
    void SetMaxSignatures(int32_t count) { maxSignatures = count > 0 ? count : 1; }

    // A library status (DKIM_STAT_*) and the error of the signature it
    // chose (DKIM_SIGERROR_*, or DKIM_SIGERROR_UNKNOWN) as a result code.
    static int MapResult(int status, int signatureError);

private:
    // Asks for the key of every signature within maxSignatures not yet
    // answered, and has the library ignore the others; kDKIMWaiting while
    // one is outstanding, else 0.
    int FetchKeys();
    // One block of the message to the library; the result of Process.
    int Feed(u_char* bytes, size_t length);
    // Takes the library's verdict once every key is there.
    int TakeVerdict();

    CDKIMLibrary& library;
    CDKIMKeyLookup& lookup;
    std::unique_ptr<CDKIMContext> context;
    int32_t maxSignatures = kDefaultMaxSignatures;
    int64_t headerBytes = 0;  // of the message, read before its header ended
    bool verdictKept = false; // Release freed the state of a message whose result was given
};
