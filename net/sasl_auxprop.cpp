/*
 * Answers the SASL library's property lookups from the user database. SASLAuxpropInit hands over a
 * static table through which the library later calls Lookup and Store. Lookup walks the requested
 * properties, sets the password where it is asked for, and folds the outcome for each property
 * into one result. The authenticator is taken from the CSASLLibrary instance, not from the
 * callback's arguments, so a server context has to be in place during the lookup.
 */
#include "net/sasl_auxprop.h"

#include "net/auth_authenticator.h"
#include "net/sasl_library.h"

#include <openssl/crypto.h>

#include <strings.h>

#include <cstring>
#include <string>

namespace {

constexpr unsigned kOverride = SASL_AUXPROP_OVERRIDE;
constexpr unsigned kAuthorizationIdentity = SASL_AUXPROP_AUTHZID;
constexpr unsigned kVerifyAgainstHash = SASL_AUXPROP_VERIFY_AGAINST_HASH;

// A property that already has values is left alone unless the caller overrides, or unless it is
// the password and is to be verified against a hash.
bool ShouldHandle(const propval& property, unsigned flags, const char* name)
{
    if (!property.values || flags & kOverride)
        return true;
    return (flags & kVerifyAgainstHash) && strcasecmp(name, "userPassword") == 0;
}

int Lookup(void*, sasl_server_params_t* params, unsigned flags, const char* user, unsigned userLength)
{
    CAuthenticator* authenticator = CSASLLibrary::Instance().ServerContext();
    if (!authenticator)
        return SASL_OK;
    if (!params || !user)
        return SASL_BADPARAM;
    std::string name = SASLLocalUser(*authenticator, user, userLength);
    const propval* properties = params->utils->prop_get(params->propctx);
    if (!properties)
        return SASL_NOMEM;
    const bool authorization = flags & kAuthorizationIdentity;
    const bool extraUsers = params->service && std::strcmp(params->service, "smtp") == 0;

    // 1 marks that no property has been handled yet; it is turned into SASL_OK before returning.
    int result = properties->name ? 1 : 0;
    int userKnown = -1;  // looked up once for properties we hold no value for
    for (const propval* property = properties; property->name; ++property) {
        const char* propertyName = property->name;
        // A leading '*' marks properties of the authentication identity. An authorization lookup
        // skips those, and an authentication lookup skips the rest.
        if (authorization == (propertyName[0] == '*'))
            continue;
        if (propertyName[0] == '*')
            ++propertyName;
        if (!ShouldHandle(*property, flags, propertyName))
            continue;
        // The old values go first, so the new one does not end up beside them.
        if (property->values)
            params->utils->prop_erase(params->propctx, property->name);

        int code;
        if (strcasecmp(propertyName, "userPassword") == 0) {
            CStr password;
            code = SASL_NOUSER;
            if (authenticator->GetPassword(name.c_str(), password, extraUsers) == 0) {
                // Set under the full name including any '*', since that is how the property was
                // requested.
                code = params->utils->prop_set(params->propctx, property->name,
                                               password.data ? password.data : "", password.length);
                if (password.data)
                    OPENSSL_cleanse(password.data, password.length);
            }
        } else {
            // -1 means not asked yet, so several such properties cost one database lookup. The
            // password fetched along the way is wiped unused.
            if (userKnown < 0) {
                CStr password;
                userKnown = authenticator->GetPassword(name.c_str(), password, extraUsers) == 0;
                if (password.data)
                    OPENSSL_cleanse(password.data, password.length);
            }
            code = userKnown ? SASL_OK : SASL_NOUSER;
        }
        // A found property outweighs a missing user: NOUSER then OK gives OK, and OK then NOUSER
        // stays OK. Another error replaces either and ends the loop.
        if (result == 1 || result == SASL_NOUSER || (result == SASL_OK && code != SASL_NOUSER))
            result = code;
        if (code != SASL_OK && code != SASL_NOUSER)
            break;
    }
    if (result == 1)
        result = SASL_OK;
    // An authorization identity without a database entry does not fail the lookup.
    if (authorization && result == SASL_NOUSER)
        result = SASL_OK;
    return result;
}

int Store(void*, sasl_server_params_t* params, struct propctx* context, const char* user, unsigned)
{
    // A call without a context succeeds at once; with one, only the presence of properties is
    // checked and nothing is written.
    if (!context)
        return SASL_OK;
    if (!params || !user)
        return SASL_BADPARAM;
    return params->utils->prop_get(context) ? SASL_OK : SASL_BADPARAM;
}

// The library takes the plug-in table through a pointer to non-const.
sasl_auxprop_plug_t plugin = {
    0, 0, nullptr, nullptr, Lookup, const_cast<char*>(kSASLAuxpropName), Store,
};

}  // namespace

int SASLAuxpropInit(const sasl_utils_t*, int maxVersion, int* outVersion, sasl_auxprop_plug_t** plugOut,
                    const char*)
{
    *outVersion = SASL_AUXPROP_PLUG_VERSION;
    *plugOut = &plugin;
    // The outputs are filled even when the version is refused. The refusal is logged only if a
    // server context exists.
    if (maxVersion < SASL_AUXPROP_PLUG_VERSION) {
        CAuthenticator* authenticator = CSASLLibrary::Instance().ServerContext();
        if (authenticator) {
            CStr line;
            line.Format("SASL Tarnwick AuxProp plugin version incorrect %ld<%ld", static_cast<long>(maxVersion),
                        static_cast<long>(SASL_AUXPROP_PLUG_VERSION));
            authenticator->LogSASL(SASL_LOG_ERR, line.data);
        }
        return SASL_BADVERS;
    }
    return SASL_OK;
}
