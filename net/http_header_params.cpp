/*
 * Cuts an authentication header into items, finds them by prefix, and hashes the parts of a Digest
 * login into its response. Parse replaces the item list, and Get searches whatever the last Parse
 * left, taking the first match. DigestResponse stands apart from both and works only on its
 * arguments.
 */
#include "net/http_header_params.h"

#include "core/crypto/md5_hex.h"

#include <cstdlib>
#include <strings.h>

namespace {

// A wholly quoted item loses its quotes; backslash escapes are resolved.
std::string Unquote(const std::string& item)
{
    std::string out;
    for (size_t i = 1; i + 1 < item.size(); ++i) {
        char c = item[i];
        // The bound keeps the closing quote out of an escape: a backslash right before it is
        // copied as it is.
        if (c == '\\' && i + 2 < item.size()) {
            c = item[++i];
            if (c == 'n')
                c = '\n';
            else if (c == 'r')
                c = '\r';
            else if (c == 't')
                c = '\t';
        }
        out += c;
    }
    return out;
}

void AppendField(std::string& text, const CStr& field)
{
    text.append(field.data ? field.data : "", field.length);
    text += ':';
}

}  // namespace

void CHeaderParams::Parse(const char* text)
{
    items.clear();
    if (!text)
        return;
    std::string item;
    bool quoted = false;
    auto flush = [&] {
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
            items.push_back(Unquote(item));
        else if (!item.empty())
            items.push_back(item);
        item.clear();
    };
    // A blank or comma cuts only outside quotes, and a quote behind a backslash does not toggle.
    // Digest realm="a b", qop=auth gives three items: Digest, realm="a b" and qop=auth.
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (c == '"' && !(p > text && p[-1] == '\\'))
            quoted = !quoted;
        if (!quoted && (c == ',' || c == ' ')) {
            flush();
            continue;
        }
        item += c;
    }
    flush();
}

int CHeaderParams::Get(int nameLength, const char* name, CStr& value) const
{
    for (const std::string& item : items) {
        if (item.size() < static_cast<size_t>(nameLength) ||
            strncasecmp(item.c_str(), name, nameLength) != 0)
            continue;
        // With name "nonce=" the item nonce="abc" has start 6 and end 11; trimming the quotes
        // moves them to 7 and 10, leaving abc.
        size_t start = nameLength;
        size_t end = item.size();
        while (start < end && item[start] == '"')
            ++start;
        while (end > start && item[end - 1] == '"')
            --end;
        value.Set(static_cast<int32_t>(end - start), item.data() + start);
        return 1;
    }
    value.Set(0, "");
    return 0;
}

char* DigestResponse(const CStr& user, const CStr& realm, const CStr& password,
                     const CStr& method, const CStr& uri, const CStr& nonce, const CStr& nc,
                     const CStr& cnonce, int qopPresent, const CStr& qop)
{
    std::string a1;
    AppendField(a1, user);
    AppendField(a1, realm);
    a1.append(password.data ? password.data : "", password.length);
    std::string a2;
    AppendField(a2, method);
    a2.append(uri.data ? uri.data : "", uri.length);

    char* ha1 = nullptr;
    char* ha2 = nullptr;
    char* result = nullptr;
    // The second digest is skipped when the first fails. All three pointers start null, so the
    // frees below hold on every path.
    if (MD5HexDigest(static_cast<int32_t>(a1.size()), a1.data(), &ha1) == 0 &&
        MD5HexDigest(static_cast<int32_t>(a2.size()), a2.data(), &ha2) == 0) {
        // The hashed text is ha1:nonce:nc:cnonce:qop:ha2 with qopPresent, else ha1:nonce:ha2.
        std::string final = ha1;
        final += ':';
        AppendField(final, nonce);
        if (qopPresent) {
            AppendField(final, nc);
            AppendField(final, cnonce);
            AppendField(final, qop);
        }
        final += ha2;
        if (MD5HexDigest(static_cast<int32_t>(final.size()), final.data(), &result) != 0)
            result = nullptr;
    }
    free(ha1);
    free(ha2);
    return result;
}
