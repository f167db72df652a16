// The instance ids of the single-instance file store. An id names a content
// (size, checksum, extension part) and an instance's position in its
// ".meta" file; the text "size_checksum_extension_index" is followed by "_"
// and a check value, masked and base64-encoded. The check value is an
// HMAC-SHA256 under the installation's secret, so ids cannot be made up or
// altered to reach other contents, and the mask (derived from the same
// secret) keeps them opaque. Every decoded part is checked before it is used
// in a path.
#pragma once

#include <cstdint>
#include <string>

struct CBinStoreIdParts {
    uint64_t size = 0;
    uint32_t checksum = 0;
    std::string extension;   // letters and digits, may be empty
    int32_t variant = 0;     // which of the contents that share size, checksum and extension
    int64_t index = 0;
};

class CBinStoreId {
public:
    static constexpr size_t kMinSecret = 16;
    static constexpr size_t kMaxExtension = 16;
    static constexpr int32_t kMaxVariant = 9999;

    // secret: the installation's secret (at least kMinSecret bytes to be usable).
    explicit CBinStoreId(std::string secret = {});
    bool Usable() const { return secret.size() >= kMinSecret; }

    // True when text may stand as a content's extension (1 to 16 ASCII
    // letters and digits).
    static bool ValidExtension(const std::string& text);
    // The extension part of ids and content file names: the extension, and
    // "-<variant>" for a variant above 0.
    static std::string ExtensionPart(const std::string& extension, int32_t variant);

    // The id of an instance; empty without a usable secret.
    std::string Encode(const CBinStoreIdParts& parts) const;
    // Decodes and verifies an id: true with out filled, false for anything
    // that is not an id this installation made.
    bool Decode(const char* id, CBinStoreIdParts& out) const;

private:
    std::string secret;

    std::string Check(const std::string& text) const;
    void Mask(std::string& bytes) const;
};
