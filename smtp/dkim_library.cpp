#include "smtp/dkim_library.h"

#include "net/dns_result.h"
#include "smtp/dkim_key_set.h"
#include "smtp/opendkim_api.h"

#include <cstring>

namespace {

// The library's key callback: the record of the signature's selector and
// domain as the verifier fetched it. Every key it cannot give reads as
// "not found" to the library (which then reports no key for the
// signature); the verifier tells a failed lookup from a missing record by
// its key set.
DKIM_CBSTAT DKIMLookupTXT(DKIM* context, DKIM_SIGINFO* signature, u_char* buffer, size_t size)
{
    auto* keys = static_cast<CDKIMKeySet*>(dkim_get_user_context(context));
    const char* selector = reinterpret_cast<const char*>(dkim_sig_getselector(signature));
    const char* domain = reinterpret_cast<const char*>(dkim_sig_getdomain(signature));
    const CDKIMKeySet::Key* key = keys ? keys->Find(selector, domain) : nullptr;
    if (!key || key->code != kDnsOk || static_cast<size_t>(key->text.length) >= size)
        return DKIM_CBSTAT_NOTFOUND;
    std::memcpy(buffer, key->text.data, static_cast<size_t>(key->text.length));
    buffer[key->text.length] = 0;
    return DKIM_CBSTAT_CONTINUE;
}

}  // namespace

CDKIMLibrary::CDKIMLibrary()
{
    handle = dkim_init(nullptr, nullptr);
    if (!handle)
        return;
    u_int flags = DKIM_LIBFLAGS_FIXCRLF | DKIM_LIBFLAGS_DELAYSIGPROC;
    dkim_options(handle, DKIM_OP_SETOPT, DKIM_OPTS_FLAGS, &flags, sizeof flags);
    dkim_set_key_lookup(handle, DKIMLookupTXT);
}

CDKIMLibrary::~CDKIMLibrary()
{
    if (handle)
        dkim_close(handle);
}

DKIM* CDKIMLibrary::NewContext(CDKIMKeySet& keys)
{
    if (!handle)
        return nullptr;
    DKIM_STAT status = DKIM_STAT_OK;
    DKIM* context = dkim_verify(handle, reinterpret_cast<const u_char*>("quarn"), nullptr, &status);
    if (!context)
        return nullptr;
    dkim_set_user_context(context, &keys);
    return context;
}

CDKIMLibrary& DefaultDKIMLibrary()
{
    static CDKIMLibrary library;
    return library;
}
