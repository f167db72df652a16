// A DKIM signature (rsa-sha256, relaxed header and body canonicalisation)
// made for a message with a private key: the signing test of the key files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The message with every line ending made CR LF (a bare LF or CR becomes
// CR LF), the form in which it is signed and handed on.
std::string WithCRLFLineEnds(std::string_view message);

// The "DKIM-Signature:" field (without its last line end) that signs
// message (CR LF line ends, headers first) for domain and selector with
// privateKeyPem (unencrypted PEM): every header field but Received and
// Return-Path is signed, and the field is folded (CR LF TAB) into lines of
// at most 76 characters (but a tag too long for a line of its own).
// kSecureOk, or kSecureFailed with the library's reason in error.
int32_t SignDKIM(std::string_view message, const std::string& privateKeyPem, const std::string& domain,
                 const std::string& selector, std::string& field, std::string& error);
