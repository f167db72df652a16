/*
 * Signs a message with OpenDKIM and returns the header field as text. SignDKIM sets up a library
 * instance and a signing handle for each call, feeds the message in one piece, ends it and fetches
 * the folded field; the first step that fails leads to an error text. It takes line ends as they
 * are, so a message that may hold bare CR or LF has to go through WithCRLFLineEnds first.
 */
#include "smtp/secure/dkim_message_signer.h"

#include "smtp/opendkim_api.h"
#include "smtp/secure/secure_result.h"

#include <memory>
#include <vector>

namespace {

struct LibraryClose {
    void operator()(DKIM_LIB* library) const { dkim_close(library); }
};
struct HandleFree {
    void operator()(DKIM* handle) const { dkim_free(handle); }
};

// The longest signature field the library writes, with room to spare.
constexpr size_t kMaxFieldBytes = 8192;

// The longest line of the folded signature field, its line end not
// counted: within the 78 characters RFC 5322 asks lines to keep to.
constexpr int kFieldLineLimit = 76;

// Trace fields that each hop adds or rewrites: a signature covering them
// breaks on the way (RFC 6376 section 5.4.1 says not to sign them).
const unsigned char* const kUnsignedFields[] = {reinterpret_cast<const unsigned char*>("received"),
                                                reinterpret_cast<const unsigned char*>("return-path"), nullptr};

auto Bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.c_str());
}

}  // namespace

std::string WithCRLFLineEnds(std::string_view message)
{
    std::string out;
    // One spare byte for every 32, enough when bare line ends are at least 32 bytes apart on
    // average; out grows if they are closer.
    out.reserve(message.size() + message.size() / 32);
    for (size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        // A CR LF pair is consumed as one line end, so text already in that form comes out
        // unchanged: "a\nb\r\nc\r" gives "a\r\nb\r\nc\r\n".
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < message.size() && message[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

int32_t SignDKIM(std::string_view message, const std::string& privateKeyPem, const std::string& domain,
                 const std::string& selector, std::string& field, std::string& error)
{
    field.clear();
    // Declared before the signer and so destroyed after it; the handle must not outlive its
    // library.
    std::unique_ptr<DKIM_LIB, LibraryClose> library(dkim_init(nullptr, nullptr));
    if (!library) {
        error = "the DKIM library could not start";
        return kSecureFailed;
    }
    // The option takes the address of a null-terminated list, hence the size of a pointer.
    DKIM_STAT status = dkim_options(library.get(), DKIM_OP_SETOPT, DKIM_OPTS_SKIPHDRS,
                                    const_cast<unsigned char**>(kUnsignedFields), sizeof(unsigned char**));
    if (status != DKIM_STAT_OK) {
        error = std::string("the DKIM library refused its options: ") + dkim_getresultstr(status);
        return kSecureFailed;
    }
    // The -1 asks for the whole body to be signed, with no length limit.
    std::unique_ptr<DKIM, HandleFree> signer(
        dkim_sign(library.get(), Bytes("quarn"), nullptr,
                  const_cast<dkim_sigkey_t>(reinterpret_cast<const unsigned char*>(privateKeyPem.c_str())),
                  Bytes(selector), Bytes(domain), DKIM_CANON_RELAXED, DKIM_CANON_RELAXED, DKIM_SIGN_RSASHA256, -1,
                  &status));
    if (!signer || status != DKIM_STAT_OK) {
        error = std::string("cannot sign: ") + dkim_getresultstr(status);
        return kSecureFailed;
    }
    dkim_set_margin(signer.get(), kFieldLineLimit);
    std::vector<unsigned char> bytes(message.begin(), message.end());
    status = dkim_chunk(signer.get(), bytes.data(), bytes.size());
    // A null chunk of length 0 marks the end of the input and must come before dkim_eom, which
    // completes the signature.
    if (status == DKIM_STAT_OK)
        status = dkim_chunk(signer.get(), nullptr, 0);
    if (status == DKIM_STAT_OK)
        status = dkim_eom(signer.get(), nullptr);
    std::vector<unsigned char> header(kMaxFieldBytes);
    const char kName[] = "DKIM-Signature: ";
    // The field name already takes 16 characters of the first line (sizeof less the ending zero),
    // so folding leaves 60 of the 76 there.
    if (status == DKIM_STAT_OK)
        status = dkim_getsighdr(signer.get(), header.data(), header.size(), sizeof kName - 1);
    if (status != DKIM_STAT_OK) {
        // The handle's own message says more than the status; the status text stands in when there
        // is none.
        const char* reason = dkim_geterror(signer.get());
        error = std::string("cannot sign: ") + (reason && *reason ? reason : dkim_getresultstr(status));
        return kSecureFailed;
    }
    field = kName;
    field += reinterpret_cast<const char*>(header.data());
    return kSecureOk;
}
