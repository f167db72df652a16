/*
 * Builds and reads instance ids. Encode joins the fields with underscores, appends the value from
 * Check, runs Mask over the whole and base64-encodes it; Decode undoes this in reverse and
 * compares the check value before it looks at the form of any field. Both sides depend on the same
 * secret, so a changed secret makes ids handed out earlier undecodable. out is written after the
 * last test, so a refused id leaves it untouched.
 */
#include "storage/bin_store_id.h"

#include "foundation/codecs/base64.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <vector>

namespace {

bool AllHex(const std::string& text, size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits)
        return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

bool AllDecimal(const std::string& text, size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

}  // namespace

CBinStoreId::CBinStoreId(std::string secret) : secret(std::move(secret))
{
}

bool CBinStoreId::ValidExtension(const std::string& text)
{
    if (text.empty() || text.size() > kMaxExtension)
        return false;
    for (char c : text) {
        // What isalnum accepts depends on the locale; the second test keeps bytes above 0x7F out
        // whatever the locale.
        if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) > 0x7F)
            return false;
    }
    return true;
}

std::string CBinStoreId::ExtensionPart(const std::string& extension, int32_t variant)
{
    return variant > 0 ? extension + "-" + std::to_string(variant) : extension;
}

std::string CBinStoreId::Check(const std::string& text) const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
    // The first 8 digest bytes become 16 hex digits. Each snprintf also writes a terminator, which
    // the next pair overwrites; the last one needs the 17th byte.
    char hex[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 16);
}

// XOR with a key derived from the secret is its own inverse, so Encode and Decode call the same
// method. The 32 key bytes repeat for longer texts.
void CBinStoreId::Mask(std::string& bytes) const
{
    std::string seed = secret + "\x01id-mask";
    unsigned char key[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), key);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ key[i % sizeof key]);
}

std::string CBinStoreId::Encode(const CBinStoreIdParts& parts) const
{
    if (!Usable())
        return {};
    char head[64];
    std::snprintf(head, sizeof head, "%" PRIx64 "_%x_", parts.size, parts.checksum);
    std::string text = head + ExtensionPart(parts.extension, parts.variant) + "_" + std::to_string(parts.index);
    text += "_" + Check(text);
    Mask(text);
    char* encoded = nullptr;
    Base64Encode(text.data(), static_cast<int32_t>(text.size()), &encoded, 0);
    std::string id = encoded ? encoded : "";
    std::free(encoded);
    return id;
}

bool CBinStoreId::Decode(const char* id, CBinStoreIdParts& out) const
{
    if (!Usable() || !id || !*id || std::strlen(id) > 256)
        return false;
    char* decoded = nullptr;
    int32_t length = Base64Decode(id, &decoded);
    std::string text(decoded ? decoded : "", decoded ? static_cast<size_t>(length) : 0);
    std::free(decoded);
    Mask(text);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find('_', start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    if (parts.size() != 5)
        return false;
    // The check covers the text before the last underscore, just what Encode passed to Check.
    std::string expected = Check(text.substr(0, text.rfind('_')));
    if (parts[4].size() != expected.size() || CRYPTO_memcmp(parts[4].data(), expected.data(), expected.size()) != 0)
        return false;
    // These lengths bound the conversions below: 16 hex digits fit 64 bits, 8 fit 32 bits.
    if (!AllHex(parts[0], 16) || !AllHex(parts[1], 8) || !AllDecimal(parts[3], 9))
        return false;
    std::string extension = parts[2];
    int32_t variant = 0;
    // "jpg-12" gives extension "jpg" and variant 12, "-3" an empty extension and variant 3.
    // "jpg-0" and "jpg-03" are refused because ExtensionPart does not write them.
    size_t dash = extension.find('-');
    if (dash != std::string::npos) {
        std::string number = extension.substr(dash + 1);
        if (!AllDecimal(number, 4) || number[0] == '0')
            return false;
        variant = std::atoi(number.c_str());
        extension.resize(dash);
    }
    if (!extension.empty() && !ValidExtension(extension))
        return false;
    out.size = std::strtoull(parts[0].c_str(), nullptr, 16);
    out.checksum = static_cast<uint32_t>(std::strtoul(parts[1].c_str(), nullptr, 16));
    out.extension = extension;
    out.variant = variant;
    out.index = std::atoll(parts[3].c_str());
    return true;
}
