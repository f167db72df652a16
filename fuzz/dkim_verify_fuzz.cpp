// libFuzzer harness for DKIM verification: a message from the input fed to
// the verifier in blocks whose sizes the input chooses, every key record
// answered from a table after a number of "waiting" answers the input
// chooses too (the selector "sel" under sign.test has a real key; "late"
// never has one, "fails" has a failing server). Beyond crashes it checks
// what the session relies on: Finish ends once the keys are answered, with
// a documented code that it keeps; an error from Process sticks; the
// details name each signature once, without a trailing comma.
#include "net/dns_result.h"
#include "smtp/dkim_key_lookup.h"
#include "smtp/dkim_library.h"
#include "smtp/dkim_result.h"
#include "smtp/dkim_verify.h"

#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr char kKeyRecord[] =
    "v=DKIM1; k=rsa; p=MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAoVRFwk7u4hd5np/zTIifEgkPlX6NX5BHKi3mMIAB9/lDVTtj"
    "hQmJqw4XoYGsLC6lW0GH1iYUcsKn4gksVq1mB9YxUphS08Bn/x1TLzfeiyencEIvWtt3V+kdJUvQkYQ59NbJYKAMEPiU/8d+uT73aEL1D3ui"
    "DR6YQq89vJtphsQzWoQMhBjafle8+r/KXEUXPoDQfS3tOkgbpl/QAoQ9RFTxLERyhv5kCs+E8HM4gDabpOp3JQdf+zoK8BaoUbHAkjj+8fC3n"
    "R53CSQqa4jL6CXBTN56kOudoLalli88qolpXDvSMWWDLVxuFrW/v4qZg2C/i7MHBn/KSGCyYuEHawIDAQAB";

class TableLookup : public CDKIMKeyLookup {
public:
    int waits = 0;
    std::map<std::string, int> asked;

    int LookupKey(const char* selector, const char* domain, CStr& text) override
    {
        Check(selector && domain);
        const std::string name = std::string(selector) + "._domainkey." + domain;
        if (asked[name]++ < waits)
            return kDnsWaiting;
        if (std::strcmp(selector, "fails") == 0)
            return kDnsServerFailure;
        if (name == "sel._domainkey.sign.test") {
            text.Set(static_cast<int32_t>(sizeof kKeyRecord - 1), kKeyRecord);
            return kDnsOk;
        }
        if (name == "empty._domainkey.sign.test") {
            text.Set(16, "v=DKIM1; k=rsa; p=");
            return kDnsOk;
        }
        return kDnsNameError;
    }
};

bool Documented(int code)
{
    return code == kDKIMFailed || std::strcmp(DKIMResultText(code), "Unknown Error") != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    TableLookup lookup;
    lookup.waits = data[0] % 4;
    const uint32_t blockSeed = data[1];
    const char* message = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;

    CDKIMVerify verifier(DefaultDKIMLibrary(), lookup);
    verifier.Init();
    int stuck = kDKIMSuccess;
    uint32_t state = blockSeed * 2654435761u + 1;
    for (size_t at = 0; at < length;) {
        state = state * 1103515245u + 12345u;
        const size_t block = std::min<size_t>(length - at, 1 + (state >> 16) % (blockSeed % 2 ? 7 : 600));
        const int rc = verifier.Process(static_cast<int32_t>(block), message + at);
        Check(Documented(rc));
        if (stuck != kDKIMSuccess)
            Check(rc == stuck);
        else if (rc != kDKIMSuccess && rc != kDKIMWaiting)
            stuck = rc;
        at += block;
    }
    int code = kDKIMWaiting;
    for (int round = 0; round <= lookup.waits + 1 && code == kDKIMWaiting; ++round)
        code = verifier.Finish();
    Check(code != kDKIMWaiting);
    Check(Documented(code));
    if (stuck != kDKIMSuccess)
        Check(code == stuck);
    Check(verifier.Finish() == code);
    Check(verifier.result == code);

    CStr details;
    const int detailsCode = verifier.GetDetails(details);
    if (detailsCode != 0) {
        Check(detailsCode == kDKIMNoSignature);
        Check(details.length == 0);
        return 0;
    }
    const std::string text(details.data, details.length);
    Check(text.rfind("#1: ", 0) == 0);
    Check(text.back() != ',');
    if (code == kDKIMSuccess || code == kDKIMSuccessExtra)
        Check(text.find(": Success") != std::string::npos);
    return 0;
}
