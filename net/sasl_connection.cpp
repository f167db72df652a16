/*
 * Wraps one SASL library connection, used either as server or as client. OpenServer or OpenClient
 * comes first: it drops the previous connection, registers callbacks that carry this object as
 * their context, and creates the handle. The start and step methods then run through Exchange,
 * while the library calls back for names, the password and logging. Because the library keeps
 * pointers to this object and its callback table, the object must stay at its address while the
 * connection is open.
 */
#include "net/sasl_connection.h"

#include "net/auth_authenticator.h"
#include "net/auth_client.h"
#include "net/auth_info.h"
#include "net/auth_result.h"
#include "net/sasl_library.h"

#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

CSASLConnection* Owner(void* context)
{
    // The cast holds because both Open methods register this as the context.
    return static_cast<CSASLConnection*>(context);
}

bool IsNoSecretMessage(const char* message)
{
    return message && std::strstr(message, "no secret in database");
}

int ConnectionLog(void* context, int level, const char* message)
{
    // Messages about a missing secret are dropped before they reach either log.
    if (IsNoSecretMessage(message))
        return SASL_OK;
    CSASLConnection* connection = Owner(context);
    if (connection->Authenticator())
        connection->Authenticator()->LogSASL(level, message);
    else if (connection->Client())
        connection->Client()->LogSASL(level, message);
    return SASL_OK;
}

// Names are taken as they are, cut to the library's buffer.
int CanonUser(sasl_conn_t*, void*, const char* in, unsigned inLength, unsigned, const char*, char* out,
              unsigned outMax, unsigned* outLength)
{
    if (!in || !out || outMax == 0)
        return SASL_BADPARAM;
    // One byte is kept for the terminating zero: with outMax 8, a name of 10 bytes is cut to 7.
    unsigned length = inLength < outMax ? inLength : outMax - 1;
    // memmove, because the library may pass overlapping input and output buffers.
    std::memmove(out, in, length);
    out[length] = 0;
    *outLength = length;
    return SASL_OK;
}

// The secret stays the connection object's property; the library only borrows it until Close.
int ClientPassword(sasl_conn_t*, void* context, int, sasl_secret_t** secret)
{
    *secret = Owner(context)->MakeSecret();
    return *secret ? SASL_OK : SASL_BADPARAM;
}

int ClientName(void* context, int id, const char** result, unsigned* length)
{
    const CAuthInfo* credentials = Owner(context)->Credentials();
    const char* value = nullptr;
    // The authentication name falls back to empty text without credentials, while an absent user
    // name is reported as null with length 0, meaning that no separate identity is requested.
    if (id == SASL_CB_AUTHNAME)
        value = credentials ? credentials->GetAuthName() : "";
    else if (credentials && credentials->user.data && *credentials->user.data)
        value = credentials->user.data;
    *result = value;
    if (length)
        *length = value ? static_cast<unsigned>(std::strlen(value)) : 0;
    return SASL_OK;
}

void AppendOutput(const char* data, unsigned length, CBinStr& out)
{
    if (data && length)
        out.Append(static_cast<int32_t>(length), data);
}

const char* InData(const CBinStr* in)
{
    // Null and empty differ to the library: null says the peer sent no data, while "" is a
    // response of length zero.
    return in ? (in->data ? in->data : "") : nullptr;
}

unsigned InLength(const CBinStr* in)
{
    return in ? static_cast<unsigned>(in->length) : 0;
}

// The library takes endpoint texts ("address;port") with numeric addresses
// only and refuses the whole connection for a host name; such an endpoint
// is left out, as only mechanisms we do not run need it.
const char* NumericEndpoint(const char* endpoint)
{
    if (!endpoint)
        return nullptr;
    // Cuts at the last semicolon; without one the whole text is tested as the address. The text
    // handed back still includes the port.
    const char* semicolon = std::strrchr(endpoint, ';');
    std::string host(endpoint, semicolon ? semicolon - endpoint : std::strlen(endpoint));
    // Sized for IPv6, which also leaves room for the shorter IPv4 form.
    unsigned char address[sizeof(in6_addr)];
    if (inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1)
        return endpoint;
    return nullptr;
}

// An empty setting is passed on as null, which the library takes as not given rather than as an
// empty name.
const char* EmptyIsNull(const char* text)
{
    return text && *text ? text : nullptr;
}

}  // namespace

CSASLConnection::~CSASLConnection()
{
    Close();
}

void CSASLConnection::Close()
{
    // The connection goes before the secret, since the library may still refer to the secret while
    // the handle lives.
    if (connection_)
        sasl_dispose(&connection_);
    connection_ = nullptr;
    if (secret_) {
        // secretSize_ covers the whole allocation, header included, and is set together with
        // secret_.
        OPENSSL_cleanse(secret_, secretSize_);
        std::free(secret_);
        secret_ = nullptr;
    }
}

int CSASLConnection::OpenServer(CAuthenticator* authenticator, const char* service, const char* serverName,
                                const char* realm, unsigned flags)
{
    Close();
    authenticator_ = authenticator;
    // The table is a member, not a local, because the library reads it for as long as the
    // connection exists. The list end entry must come last.
    callbacks_[0] = {SASL_CB_CANON_USER, SASLCallback(CanonUser), this};
    callbacks_[1] = {SASL_CB_LOG, SASLCallback(ConnectionLog), this};
    callbacks_[2] = {SASL_CB_LIST_END, nullptr, nullptr};
    int result = sasl_server_new(service, EmptyIsNull(serverName), EmptyIsNull(realm), nullptr, nullptr,
                                 callbacks_, flags, &connection_);
    // A refused connection may leave the library's freed handle behind.
    if (result != SASL_OK)
        connection_ = nullptr;
    return result;
}

int CSASLConnection::OpenClient(CAuthClient* client, const CAuthInfo* credentials, const char* service,
                                const char* serverName, const char* localEndpoint, const char* remoteEndpoint,
                                unsigned flags)
{
    // Also discards the cached secret; otherwise MakeSecret would hand out the previous
    // credentials' password.
    Close();
    client_ = client;
    // Only the pointer is kept, and it is read when the library asks for names or the password, so
    // the credentials must outlive the exchange.
    credentials_ = credentials;
    callbacks_[0] = {SASL_CB_PASS, SASLCallback(ClientPassword), this};
    // One function serves both this entry and the next and tells them apart by the id it receives.
    callbacks_[1] = {SASL_CB_USER, SASLCallback(ClientName), this};
    callbacks_[2] = {SASL_CB_AUTHNAME, SASLCallback(ClientName), this};
    callbacks_[3] = {SASL_CB_CANON_USER, SASLCallback(CanonUser), this};
    callbacks_[4] = {SASL_CB_LOG, SASLCallback(ConnectionLog), this};
    callbacks_[5] = {SASL_CB_LIST_END, nullptr, nullptr};
    int result = sasl_client_new(service, EmptyIsNull(serverName), NumericEndpoint(localEndpoint),
                                 NumericEndpoint(remoteEndpoint), callbacks_, flags, &connection_);
    if (result != SASL_OK)
        connection_ = nullptr;
    return result;
}

// Builds the secret on first request and returns the same block afterwards. Null means no
// credentials, an empty password or no memory, which ClientPassword reports as SASL_BADPARAM.
sasl_secret_t* CSASLConnection::MakeSecret()
{
    if (!credentials_ || credentials_->password.length == 0)
        return nullptr;
    if (!secret_) {
        size_t length = credentials_->password.length;
        // The extra byte, zeroed by calloc, leaves a terminator after the password; len does not
        // count it.
        secretSize_ = sizeof(sasl_secret_t) + length + 1;
        secret_ = static_cast<sasl_secret_t*>(std::calloc(1, secretSize_));
        if (!secret_)
            return nullptr;
        secret_->len = length;
        std::memcpy(secret_->data, credentials_->password.data, length);
    }
    return secret_;
}

// Runs one exchange call of the library, which answers with a pointer to its
// output and the output's length, and appends that output on success.
template <class Call>
int CSASLConnection::Exchange(CBinStr& out, Call call)
{
    // Covers calls before an Open method or after a refused one.
    if (!connection_)
        return SASL_NOTINIT;
    const char* data = nullptr;
    unsigned length = 0;
    int result = call(&data, &length);
    // SASL_CONTINUE carries output for the peer just as SASL_OK does; on other results out is left
    // untouched. The bytes belong to the library, so they are appended before another call can
    // replace them.
    if (result == SASL_OK || result == SASL_CONTINUE)
        AppendOutput(data, length, out);
    return result;
}

int CSASLConnection::ServerStart(const char* mechanism, const CBinStr* in, CBinStr& out)
{
    // Capturing by reference is enough, as Exchange runs the lambda before it returns.
    return Exchange(out, [&](const char** data, unsigned* length) {
        return sasl_server_start(connection_, mechanism, InData(in), InLength(in), data, length);
    });
}

int CSASLConnection::ServerStep(const CBinStr* in, CBinStr& out)
{
    return Exchange(out, [&](const char** data, unsigned* length) {
        return sasl_server_step(connection_, InData(in), InLength(in), data, length);
    });
}

int CSASLConnection::ClientStart(const char* mechanism, CBinStr& out)
{
    return Exchange(out, [&](const char** data, unsigned* length) {
        const char* chosen = nullptr;
        // The null argument means no interactive prompts: names and password come from the
        // registered callbacks. The mechanism chosen from the list is not passed on to the caller.
        return sasl_client_start(connection_, mechanism, nullptr, data, length, &chosen);
    });
}

int CSASLConnection::ClientStep(const CBinStr* in, CBinStr& out)
{
    return Exchange(out, [&](const char** data, unsigned* length) {
        return sasl_client_step(connection_, InData(in), InLength(in), nullptr, data, length);
    });
}

int CSASLConnection::ListMechanisms(CStr& out)
{
    // Failures here are kAuthError, not the library's codes that the exchange methods return.
    if (!connection_)
        return kAuthError;
    const char* list = nullptr;
    unsigned length = 0;
    int count = 0;
    // Empty prefix and suffix with a blank between names give a list such as "PLAIN LOGIN".
    if (sasl_listmech(connection_, nullptr, "", " ", "", &list, &length, &count) != SASL_OK)
        return kAuthError;
    out.Set(static_cast<int32_t>(length), list);
    return 0;
}

const char* CSASLConnection::UserName() const
{
    const void* name = nullptr;
    // The name is missing until authentication has succeeded, and callers then get "" instead of
    // null. A returned name belongs to the library and ends with the connection.
    if (!connection_ || sasl_getprop(connection_, SASL_USERNAME, &name) != SASL_OK || !name)
        return "";
    return static_cast<const char*>(name);
}
