/*
 * Drives libopendkim through one message at a time and turns its statuses into result codes.
 * Process passes blocks on through Feed, which starts the key lookups as soon as the library has a
 * signature list; Finish ends the data, asks for the keys again until none is outstanding, and
 * only then lets TakeVerdict close the message. The member result ties the calls together: success
 * and waiting let work go on, while another value ends it until Init. The context carries the
 * per-message flags, so calls after Release have only result and domain to answer from.
 */
#include "smtp/dkim_verify.h"

#include "net/dns_result.h"
#include "smtp/dkim_context.h"
#include "smtp/dkim_key_lookup.h"
#include "smtp/dkim_library.h"
#include "smtp/dkim_result.h"
#include "smtp/opendkim_api.h"

#include <algorithm>
#include <cstring>

namespace {

const char* Text(const u_char* text)
{
    // A null pointer stays null through the cast, which callers rely on when they test for a
    // missing domain or selector.
    return reinterpret_cast<const char*>(text);
}

// True when the signature passed but covers less of the body than there is
// (its l= tag stops short): what follows could be anybody's.
bool LeavesBodyUnsigned(DKIM* handle, DKIM_SIGINFO* signature)
{
    ssize_t bodyLength = 0;
    ssize_t canonicalLength = 0;
    ssize_t signedLength = -1;
    if (dkim_sig_getcanonlen(handle, signature, &bodyLength, &canonicalLength, &signedLength) != DKIM_STAT_OK)
        return false;
    // A signed length still negative means no limit was given, so the whole body counts as
    // covered. With a limit of 800 on a body of 1000 bytes, 800 < 1000 makes this true.
    return signedLength >= 0 && canonicalLength < bodyLength;
}

// The result of a key the library could not verify with, by the error it
// noted on the signature.
int UnverifiableKeyResult(int signatureError)
{
    switch (signatureError) {
    case DKIM_SIGERROR_KEYFAIL:
        return kDKIMNoSelector;
    case DKIM_SIGERROR_NOKEY:
    case DKIM_SIGERROR_DNSSYNTAX:
    case DKIM_SIGERROR_MULTIREPLY:
    case DKIM_SIGERROR_KEYVERSION:
    case DKIM_SIGERROR_NOTEMAILKEY:
        return kDKIMNoKey;
    case DKIM_SIGERROR_KEYREVOKED:
        return kDKIMRevoked;
    case DKIM_SIGERROR_KEYDECODE:
    case DKIM_SIGERROR_KEYTOOSMALL:
    case DKIM_SIGERROR_KEYTYPEMISSING:
    case DKIM_SIGERROR_KEYTYPEUNKNOWN:
    case DKIM_SIGERROR_KEYUNKNOWNHASH:
    case DKIM_SIGERROR_KEYHASHMISMATCH:
        return kDKIMUnusableKey;
    default:
        // An error not listed, DKIM_SIGERROR_UNKNOWN included, counts as a key that could not be
        // had for now, not as a bad one.
        return kDKIMKeyUnavailable;
    }
}

}  // namespace

CDKIMVerify::CDKIMVerify() : CDKIMVerify(DefaultDKIMLibrary(), DefaultDKIMKeyLookup()) {}

CDKIMVerify::CDKIMVerify(CDKIMLibrary& library, CDKIMKeyLookup& lookup) : library(library), lookup(lookup) {}

// Defined here, where CDKIMContext is complete: the header only declares it, and unique_ptr needs
// the full type to delete it.
CDKIMVerify::~CDKIMVerify() = default;

int CDKIMVerify::Reset()
{
    return Init();
}

int CDKIMVerify::Init()
{
    CSenderAuthCheck::Reset();
    context.reset();
    context = std::make_unique<CDKIMContext>(library);
    headerBytes = 0;
    verdictKept = false;
    return 0;
}

void CDKIMVerify::Release()
{
    // The flag is never cleared here, so a second Release, which finds no context, does not lose
    // it. Without it Finish would answer kDKIMFailed for a success already given.
    verdictKept = verdictKept || (context && context->finished);
    context.reset();
}

int CDKIMVerify::Process(int32_t length, const char* data)
{
    if (length <= 0 || !data) {
        if (result == kDKIMWaiting)
            result = kDKIMSuccess;
        return result;
    }
    if (result != kDKIMSuccess && result != kDKIMWaiting)
        return result;
    if (!context || !context->Handle())
        return result = kDKIMFailed;
    if (context->noSignature || context->dataEnded)
        return result = kDKIMSuccess;
    // The library copies what it keeps; it never writes to the block.
    auto* bytes = reinterpret_cast<u_char*>(const_cast<char*>(data));
    size_t left = static_cast<size_t>(length);
    int outcome = kDKIMSuccess;
    // Until the header has ended the block goes in pieces, so that no more
    // of a header than its bound is read.
    while (!context->keysAsked && left > 0) {
        // Reached only while the header is still open. With 100000 bytes read and a block of 5000,
        // the first piece is 2400 bytes; if the header has not ended by then, the next turn stops
        // here.
        if (headerBytes >= kMaxHeaderBytes)
            return result = kDKIMSyntax;
        const size_t piece = std::min<size_t>(left, static_cast<size_t>(kMaxHeaderBytes - headerBytes));
        headerBytes += static_cast<int64_t>(piece);
        outcome = Feed(bytes, piece);
        if ((outcome != kDKIMSuccess && outcome != kDKIMWaiting) || context->noSignature)
            return result = outcome;
        bytes += piece;
        left -= piece;
    }
    if (left > 0) {
        // Past the header Feed asks for no keys, so it gives success or an error here; a waiting
        // answer from the piece that ended the header stays in outcome.
        const int rest = Feed(bytes, left);
        if (rest != kDKIMSuccess)
            return result = rest;
    }
    return result = outcome;
}

int CDKIMVerify::Feed(u_char* bytes, size_t length)
{
    DKIM_STAT status = dkim_chunk(context->Handle(), bytes, length);
    if (status == DKIM_STAT_NOSIG) {
        // No signature is not an error at this point: the flag makes Process skip later blocks and
        // leaves it to Finish to report kDKIMNoSignature.
        context->noSignature = true;
        return kDKIMSuccess;
    }
    if (status != DKIM_STAT_OK)
        return MapResult(status, DKIM_SIGERROR_UNKNOWN);
    if (!context->keysAsked) {
        DKIM_SIGINFO** signatures = nullptr;
        int count = 0;
        // The list exists once the header has ended: ask for the keys then,
        // so that they are there, or on their way, when the data end.
        if (dkim_getsiglist(context->Handle(), &signatures, &count) == DKIM_STAT_OK) {
            // Set before the keys are asked for, so that the lookups start from Process once and
            // the size bound on the header no longer applies.
            context->keysAsked = true;
            return FetchKeys();
        }
    }
    return kDKIMSuccess;
}

int CDKIMVerify::Finish()
{
    if (verdictKept || (result != kDKIMSuccess && result != kDKIMWaiting))
        return result;
    if (!context || !context->Handle())
        return result = kDKIMFailed;
    // Covers a finished success, which the first test lets through; taking the verdict twice would
    // call dkim_eom again.
    if (context->finished)
        return result;
    DKIM* handle = context->Handle();
    if (!context->dataEnded) {
        // Finish is called again while keys are outstanding; the flag keeps the end of the data, a
        // dkim_chunk call with null and 0, from being signalled twice.
        context->dataEnded = true;
        if (!context->noSignature) {
            DKIM_STAT status = dkim_chunk(handle, nullptr, 0);
            if (status == DKIM_STAT_NOSIG) {
                context->noSignature = true;
            } else if (status != DKIM_STAT_OK) {
                context->finished = true;
                return result = MapResult(status, DKIM_SIGERROR_UNKNOWN);
            }
        }
    }
    if (context->noSignature) {
        context->finished = true;
        if (const char* author = Text(dkim_getdomain(handle)))
            domain.Set(static_cast<int32_t>(std::strlen(author)), author);
        return result = kDKIMNoSignature;
    }
    if (FetchKeys() == kDKIMWaiting)
        return result = kDKIMWaiting;
    return result = TakeVerdict();
}

int CDKIMVerify::GetDetails(CStr& out)
{
    out.Set(0, nullptr);
    if (!context)
        return kDKIMNotInitialized;
    DKIM_SIGINFO** signatures = nullptr;
    int count = 0;
    if (!context->Handle() || context->noSignature ||
        dkim_getsiglist(context->Handle(), &signatures, &count) != DKIM_STAT_OK || count <= 0)
        return kDKIMNoSignature;
    // The library's text for a signature that did not pass; a key whose
    // lookup failed and a body that no longer matches its hash are told
    // apart from the library's more general errors.
    auto SignatureErrorText = [this](DKIM_SIGINFO* signature) {
        if (context->Keys().LookupFailed(Text(dkim_sig_getselector(signature)), Text(dkim_sig_getdomain(signature))))
            return dkim_sig_geterrorstr(DKIM_SIGERROR_KEYFAIL);
        if (dkim_sig_getbh(signature) == DKIM_SIGBH_MISMATCH)
            return "body hash did not verify";
        const char* text = dkim_sig_geterrorstr(dkim_sig_geterror(signature));
        return text ? text : "not verified";
    };
    for (int i = 0; i < count; ++i) {
        DKIM_SIGINFO* signature = signatures[i];
        if (DKIM_SIG_CHECK(signature)) {
            out.AppendFormat("#%d: Success,", i + 1);
            continue;
        }
        out.AppendFormat("#%d: %s,", i + 1, SignatureErrorText(signature));
    }
    // Each signature wrote a closing comma and count is above 0, so there is one to cut: "#1:
    // Success,#2: not verified," loses its last character.
    out.data[--out.length] = 0;
    return 0;
}

int CDKIMVerify::MapResult(int status, int signatureError)
{
    switch (status) {
    case DKIM_STAT_OK:
        return kDKIMSuccess;
    case DKIM_STAT_NOSIG:
        return kDKIMNoSignature;
    case DKIM_STAT_BADSIG:
        return kDKIMBadSignature;
    case DKIM_STAT_NOKEY:
    case DKIM_STAT_MULTIDNSREPLY:
        return kDKIMNoKey;
    case DKIM_STAT_REVOKED:
        return kDKIMRevoked;
    case DKIM_STAT_SYNTAX:
        return kDKIMSyntax;
    // The one status that needs the signature's own error to tell its causes apart.
    case DKIM_STAT_CANTVRFY:
        return UnverifiableKeyResult(signatureError);
    case DKIM_STAT_KEYFAIL:
    case DKIM_STAT_CBERROR:
        return kDKIMNoSelector;
    case DKIM_STAT_CBTRYAGAIN:
        return kDKIMWaiting;
    case DKIM_STAT_NORESOURCE:
        return kDKIMResource;
    case DKIM_STAT_INTERNAL:
        return kDKIMInternal;
    case DKIM_STAT_INVALID:
        return kDKIMBadArguments;
    default:
        return kDKIMFailed;
    }
}

int CDKIMVerify::FetchKeys()
{
    DKIM_SIGINFO** signatures = nullptr;
    int count = 0;
    if (dkim_getsiglist(context->Handle(), &signatures, &count) != DKIM_STAT_OK)
        return kDKIMSuccess;
    bool waiting = false;
    for (int i = 0; i < count; ++i) {
        if (i >= maxSignatures) {
            dkim_sig_ignore(signatures[i]);
            continue;
        }
        const char* selector = Text(dkim_sig_getselector(signatures[i]));
        const char* signer = Text(dkim_sig_getdomain(signatures[i]));
        // The loop goes on after a waiting key, so that the lookups of all allowed signatures run
        // side by side instead of one after another.
        if (selector && signer && context->Keys().Fetch(lookup, selector, signer) == kDnsWaiting)
            waiting = true;
    }
    return waiting ? kDKIMWaiting : kDKIMSuccess;
}

int CDKIMVerify::TakeVerdict()
{
    DKIM* handle = context->Handle();
    bool testKey = false;
    DKIM_STAT status = dkim_eom(handle, &testKey);
    context->finished = true;
    DKIM_SIGINFO* chosen = dkim_getsignature(handle);
    int signatureError = chosen ? dkim_sig_geterror(chosen) : DKIM_SIGERROR_UNKNOWN;
    const char* signer = chosen ? Text(dkim_sig_getdomain(chosen)) : nullptr;
    // The library reads every key it was not given as missing; a key whose
    // lookup failed is no verdict on the signature.
    if (status != DKIM_STAT_OK && chosen &&
        context->Keys().LookupFailed(Text(dkim_sig_getselector(chosen)), signer)) {
        status = DKIM_STAT_KEYFAIL;
        signatureError = DKIM_SIGERROR_KEYFAIL;
    }
    if (!signer)
        signer = Text(dkim_getdomain(handle));
    if (signer)
        domain.Set(static_cast<int32_t>(std::strlen(signer)), signer);
    int code = MapResult(status, signatureError);
    // Only a pass can be downgraded; a failure keeps its own code.
    if (code == kDKIMSuccess && chosen && LeavesBodyUnsigned(handle, chosen))
        code = kDKIMSuccessExtra;
    return code;
}
