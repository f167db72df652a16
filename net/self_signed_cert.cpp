/*
 * Makes self-signed RSA certificates, stores them with their keys, and finds or makes the one a
 * server uses for its own host. CreateSelfSignedCertificate parses the subject, builds and signs
 * the certificate, adds it to the store and then writes the optional copy.
 * FindOrCreateSelfSignedCertificate picks a usable host name, looks it up in the store and calls
 * the former only when nothing is found. ListCertificatesOrCreateXML falls back on that when its
 * first listing fails. The first common name ties the steps together: it is the store name and the
 * source of the alternative name.
 */
#include "net/self_signed_cert.h"

#include "foundation/text/binstr.h"
#include "foundation/text/string_trim.h"
#include "foundation/text/utf8_sequence.h"
#include "foundation/text/wide_str.h"
#include "net/cert_store.h"
#include "net/certificate_list.h"
#include "net/certificate_identity.h"
#include "net/net_result.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Prints on the console for a request that asks for it (the command-line
// tools); a server's own request stays silent and logs instead.
template <typename... Args>
void Say(bool console, const char* format, Args... args)
{
    if (console)
        std::printf(format, args...);
}

// Pairs a key accepted in subject texts with the name OpenSSL knows the field by.
struct NameType {
    const char* text;
    const char* openssl;
};

// "S" and "ST" both give the state field, and "E" the e-mail address. Keys are matched without
// case.
constexpr NameType kNameTypes[] = {
    {"CN", "CN"}, {"O", "O"}, {"OU", "OU"}, {"L", "L"}, {"S", "ST"},
    {"ST", "ST"}, {"C", "C"}, {"DC", "DC"}, {"E", "emailAddress"},
};

// The row number is the bit number in the purposes mask: bit 0 is serverAuth, bit 4 timeStamping.
// Reordering the rows would change the meaning of masks callers pass.
constexpr const char* kPurposeNames[] = {
    "serverAuth", "clientAuth", "codeSigning", "emailProtection", "timeStamping",
};

// Plain ASCII passes as UTF-8. One malformed sequence anywhere fails the whole text.
bool IsUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    uint32_t codePoint = 0;
    for (int32_t i = 0; i < length;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const int count = ReadUtf8Sequence(p + i, length - i, &codePoint);
        if (count == 0)
            return false;
        i += count;
    }
    return true;
}

// Settings texts may be in the 8-bit code page (Windows-1252); certificates
// hold UTF-8.
std::string AsUtf8(const std::string& text)
{
    // A Windows-1252 "é" is the single byte E9, which is not valid UTF-8 before a plain letter, so
    // the text is converted. Text that is valid UTF-8 already is left alone, so it is not encoded
    // twice.
    return IsUtf8(text) ? text : AnsiToUtf8(text);
}

// The subject text as a name; its first common name goes to commonName.
X509_NAME* ParseSubject(const char* subject, std::string& commonName)
{
    // Reads comma-separated key=value parts, such as "CN=host, O=Acme". Returns null when a part
    // has no "=", a key is unknown, or no part has a value; otherwise the caller frees the name.
    if (!subject)
        return nullptr;
    X509_NAME* name = X509_NAME_new();
    std::string rest(subject);
    bool any = false;
    while (name) {
        // Every comma separates, as there is no quoting: in "O=Acme, Inc" the part "Inc" has no
        // "=" and the whole subject is refused. On the last part comma is npos and substr takes
        // the rest.
        const size_t comma = rest.find(',');
        const std::string_view part = TrimmedView(std::string_view(rest).substr(0, comma), kTrimSpaceTab);
        const size_t equals = part.find('=');
        const NameType* type = nullptr;
        if (equals != std::string_view::npos) {
            const std::string key(TrimmedView(part.substr(0, equals), kTrimSpaceTab));
            for (const NameType& candidate : kNameTypes)
                if (strcasecmp(candidate.text, key.c_str()) == 0)
                    type = &candidate;
        }
        if (!type) {
            X509_NAME_free(name);
            return nullptr;
        }
        const std::string value = AsUtf8(std::string(TrimmedView(part.substr(equals + 1), kTrimSpaceTab)));
        // An empty value is skipped rather than refused, so "CN=host,O=" gives a name with only
        // the common name.
        if (!value.empty()) {
            // The length -1 makes OpenSSL measure the terminated string; the next -1 and the 0
            // append the entry as a component of its own, which keeps the order of the text.
            if (!X509_NAME_add_entry_by_txt(name, type->openssl, MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>(value.c_str()),
                                            -1, -1, 0)) {
                X509_NAME_free(name);
                return nullptr;
            }
            if (commonName.empty() && std::strcmp(type->openssl, "CN") == 0)
                commonName = value;
            any = true;
        }
        if (comma == std::string::npos)
            break;
        // part is a view into rest and is invalid from here on; value and commonName hold copies.
        rest.erase(0, comma + 1);
    }
    if (name && !any) {
        X509_NAME_free(name);
        return nullptr;
    }
    return name;
}

// A dotted IPv4 or a textual IPv6 address.
bool IsAddressLiteral(const std::string& text)
{
    // The larger IPv6 structure has room for either result; only the return codes are used.
    in6_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// A DNS host name: letters, digits, '-', '_' and dots, not beginning with a
// dot or a hyphen.
bool IsHostName(const std::string& text)
{
    // 253 characters is the longest DNS name in text form. Empty text is refused here, which also
    // protects the look at text[0].
    if (text.empty() || text.size() > 253 || text[0] == '.' || text[0] == '-')
        return false;
    // The characters are read as unsigned because isalnum is undefined for negative values.
    for (unsigned char c : text)
        if (!isalnum(c) && c != '-' && c != '.' && c != '_')
            return false;
    return true;
}

// Accepts no blanks, slashes or control characters, so the host can go into a subject text and
// serve as a store name. An empty host fails both tests.
bool IsUsableHost(const CStr& host)
{
    const std::string text(host.data ? host.data : "", host.length);
    return IsHostName(text) || IsAddressLiteral(text);
}

bool AddExtension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value)
{
    X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, context, nid, value.c_str());
    if (!extension)
        return false;
    // X509_add_ext stores its own copy, so the extension is freed whether or not it was added.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// The subject, issuer, serial number and public key must be set before this call, because the key
// identifiers are computed from them.
bool AddExtensions(X509* certificate, const std::string& commonName, uint32_t purposes)
{
    X509V3_CTX context;
    // The certificate is passed as both issuer and subject, as it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    std::string usage;
    // A mask of 3 gives "serverAuth,clientAuth". A mask of 0 leaves the text empty and the
    // extension out, which puts no limit on the extended usage.
    for (size_t row = 0; row < std::size(kPurposeNames); ++row)
        if (purposes & (1u << row))
            usage += std::string(usage.empty() ? "" : ",") + kPurposeNames[row];
    std::string alternative;
    if (IsAddressLiteral(commonName))
        alternative = "IP:" + commonName;
    else if (IsHostName(commonName))
        alternative = "DNS:" + commonName;
    // The order matters: the authority key identifier reads the subject key identifier back from
    // this same certificate, so that one must already be there. The first failure stops the chain.
    return AddExtension(certificate, &context, NID_subject_key_identifier, "hash") &&
           AddExtension(certificate, &context, NID_key_usage,
                        "digitalSignature,keyEncipherment,dataEncipherment,keyAgreement") &&
           (usage.empty() || AddExtension(certificate, &context, NID_ext_key_usage, usage)) &&
           AddExtension(certificate, &context, NID_basic_constraints, "critical,CA:FALSE") &&
           AddExtension(certificate, &context, NID_authority_key_identifier,
                        "keyid:always,issuer:always") &&
           (alternative.empty() ||
            AddExtension(certificate, &context, NID_subject_alt_name, alternative));
}

// 8 random bytes, kept positive.
bool SetRandomSerial(X509* certificate)
{
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    // With the top bit clear, DER needs no leading zero byte to mark the number as positive. A
    // first byte of 80 hex becomes 00 here and 01 after the next line.
    bytes[0] &= 0x7F;
    bytes[0] |= 0x01;  // never zero, always 8 bytes long
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    const bool set = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    return set;
}

// Not before now, not after the same moment months later (the day of a
// month that is too short runs over into the next month).
bool SetValidity(X509* certificate, int months)
{
    const time_t now = time(nullptr);
    tm end;
    gmtime_r(&now, &end);
    // For 14 months the year goes up by 1 and the month by 2. timegm normalises what runs over:
    // November plus 2 months is January of the next year, and 31 January plus 1 month is 3 March,
    // or 2 March in a leap year.
    end.tm_year += months / 12;
    end.tm_mon += months % 12;
    const time_t until = timegm(&end);
    return ASN1_TIME_set(X509_getm_notBefore(certificate), now) &&
           ASN1_TIME_set(X509_getm_notAfter(certificate), until);
}

// Writes the certificate alone in DER form; the private key is not part of the copy.
bool WriteCopy(const char* path, X509* certificate, bool console)
{
    unsigned char* der = nullptr;
    // With a null pointer going in, i2d_X509 allocates the buffer, which is released below with
    // OPENSSL_free.
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) {
        Say(console, "CryptEncodeObject failed with %x\n", static_cast<unsigned>(ERR_get_error()));
        return false;
    }
    FILE* file = std::fopen(path, "wb");
    bool written = false;
    if (!file) {
        Say(console, "CreateFile failed with %d\n", errno);
    } else {
        written = std::fwrite(der, 1, length, file) == static_cast<size_t>(length);
        // Buffered bytes may fail to reach the disk only at closing, so fclose counts too. It
        // stands first so that the file is closed even after a short write.
        written = std::fclose(file) == 0 && written;
        if (!written)
            Say(console, "WriteFile failed with %d\n", errno);
        else
            Say(console, "File called %s has been saved.\n", path);
    }
    OPENSSL_free(der);
    return written;
}

}  // namespace

// Returns 0 only when every step asked for has succeeded. Each failing branch reports its step and
// leaves result at -1, and all branches meet at the common release of the objects.
int CreateSelfSignedCertificate(const SelfSignedRequest& request)
{
    std::string commonName;
    X509_NAME* subject = ParseSubject(request.subject, commonName);
    if (!subject) {
        Say(request.console, "CertStrToName failed with %x\n", static_cast<unsigned>(ERR_get_error()));
        return kNetFailed;
    }
    int result = -1;
    // Requests below 2048 bits are raised to 2048: 1024 gives a 2048-bit key, while 4096 stays as
    // it is.
    EVP_PKEY* key = EVP_RSA_gen(request.keyBits < 2048 ? 2048 : request.keyBits);
    X509* certificate = X509_new();
    if (!key || !certificate) {
        Say(request.console, "CryptGenKey failed with %x\n", static_cast<unsigned>(ERR_get_error()));
    } else if (!SetRandomSerial(certificate)) {
        Say(request.console, "CryptGenRandom failed with %x\n", static_cast<unsigned>(ERR_get_error()));
    } else if (!X509_set_version(certificate, X509_VERSION_3) ||
               !X509_set_subject_name(certificate, subject) ||
               !X509_set_issuer_name(certificate, subject) ||
               !SetValidity(certificate, request.validityMonths) ||
               !X509_set_pubkey(certificate, key) ||
               !AddExtensions(certificate, commonName, request.purposes)) {
        Say(request.console, "CryptEncodeObject failed with %x\n", static_cast<unsigned>(ERR_get_error()));
    } else if (!X509_sign(certificate, key, EVP_sha256())) {
        // Signing follows all the settings because the signature covers them; a field changed
        // afterwards would make it invalid.
        Say(request.console, "CryptSignAndEncodeCertificate failed with %x\n",
            static_cast<unsigned>(ERR_get_error()));
    } else if (CCertificateStore store; store.Add(commonName.c_str(), certificate, key) != 0) {
        Say(request.console, "CertAddEncodedCertificateToStore failed with %x\n", errno);
    } else if (!request.copyFile || WriteCopy(request.copyFile, certificate, request.console)) {
        // The copy comes after the store, whose folder it may share.
        result = 0;
    }
    // The OpenSSL free functions accept null, so a failed key or certificate allocation needs no
    // case of its own.
    X509_free(certificate);
    EVP_PKEY_free(key);
    X509_NAME_free(subject);
    return result;
}

int FindOrCreateSelfSignedCertificate(CStr& name, std::string* copyMade)
{
    // Cleared at the start, so a text in it afterwards means that this call made a certificate.
    if (copyMade)
        copyMade->clear();
    CCertificateIdentity& identity = GetCertificateIdentity();
    CStr organisation;
    identity.GetOrganisationName(organisation);
    // ParseSubject would take a comma in the organisation for the start of a new part and refuse
    // the subject: "Acme, Inc" goes in as "Acme  Inc".
    for (int32_t i = 0; i < organisation.length; ++i)
        if (organisation.data[i] == ',' || organisation.data[i] == '&' || organisation.data[i] == '=')
            organisation.data[i] = ' ';

    // The public host comes from a web endpoint outside this system: only a
    // plain host name or address may name the certificate and its file.
    CStr host;
    if (identity.GetPublicHostOrAddress(host) != 0 || !IsUsableHost(host))
        identity.GetOwnHostName(host);
    // The machine's own name has to pass the same test; "localhost" is the last resort and passes
    // it.
    if (!IsUsableHost(host)) {
        host.Set(0, nullptr);
        host.AppendSz("localhost");
    }
    // Set before the lookup, so the caller has the chosen name even when creating the certificate
    // fails.
    name.Set(host.length, host.data);

    CCertificateStore store;
    X509* existing = nullptr;
    // Only the existence of an entry matters here, so the certificate found is released at once. A
    // store that cannot be opened counts as holding nothing.
    if (store.Open() == 0 && store.Find(host.data, &existing, nullptr) == 0) {
        X509_free(existing);
        return 0;
    }
    // Without an organisation the text ends in "O=", which ParseSubject skips.
    std::string subject = std::string("CN=") + host.data + ",O=";
    if (organisation.length > 0)
        subject.append(organisation.data, organisation.length);
    // Made for a server: the copy lies with the store's certificates, and
    // the caller logs it rather than the console being written to.
    const std::string copy = CCertificateStore().Folder() + kSelfSignedCopyName;
    SelfSignedRequest request;
    request.subject = subject.c_str();
    request.copyFile = copy.c_str();
    request.console = false;
    if (CreateSelfSignedCertificate(request) != 0)
        return kNetFailed;
    if (copyMade)
        *copyMade = copy;
    return 0;
}

int ListCertificatesOrCreateXML(uint32_t usageMask, CStr& out)
{
    // out may already hold text from the caller; its length is kept so that only this function's
    // additions are undone.
    const int32_t start = out.length;
    if (ListCertificatesXML(usageMask, out) == 0)
        return 0;
    CStr name;
    FindOrCreateSelfSignedCertificate(name);
    // Drops whatever the failed listing appended before the second attempt, whose result is
    // returned whether or not a certificate could be made.
    out.Mid(0, start);
    return ListCertificatesXML(usageMask, out);
}
