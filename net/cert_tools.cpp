/*
 * Runs two console commands and returns their exit results. The first takes organisation and host
 * from the installed certificate identity, builds a subject text and leaves the work to
 * CreateSelfSignedCertificate. The second goes through the steps of a certificate request with
 * OpenSSL, printing a line after each stage, and releases everything at the end.
 */
#include "net/cert_tools.h"

#include "foundation/text/binstr.h"
#include "net/certificate_identity.h"
#include "net/self_signed_cert.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

namespace {

// The organisation or host text as one value of a subject.
std::string SubjectValue(const CStr& text)
{
    std::string value(text.data ? text.data : "", text.length);
    // Commas and equals signs separate the parts of the subject text, so "A,O=B" becomes "A O B"
    // and cannot add a part of its own.
    for (char& c : value)
        if (c == ',' || c == '=')
            c = ' ';
    return value;
}

}  // namespace

int RunCreateCertTool()
{
    CCertificateIdentity& identity = GetCertificateIdentity();
    CStr organisation;
    CStr host;
    identity.GetOrganisationName(organisation);
    identity.GetOwnHostName(host);
    const std::string subject = "CN=Test Certificate,O=" + SubjectValue(organisation) +
                                ",DC=" + SubjectValue(host);
    SelfSignedRequest request;
    request.subject = subject.c_str();
    return CreateSelfSignedCertificate(request);
}

int RunRequestCertTool()
{
    X509_REQ* request = X509_REQ_new();
    X509_NAME* subject = X509_NAME_new();
    EVP_PKEY* key = nullptr;
    // Stays -1 until the last step succeeds, so each failing branch can simply fall through to the
    // common cleanup.
    int result = -1;
    if (!request || !subject ||
        !X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>("This certificate user"),
                                    -1, -1, 0)) {
        std::printf("CertStrToName failed with %x\n", static_cast<unsigned>(ERR_get_error()));
    } else {
        std::printf("The first call to CryptEncodeObject succeeded. \n");
        key = EVP_RSA_gen(2048);
        // The request takes its own copy of the name and its own reference to the key, so the
        // originals still have to be freed below.
        if (!key || !X509_REQ_set_subject_name(request, subject) ||
            !X509_REQ_set_pubkey(request, key)) {
            std::printf("CryptEncodeObject failed with %x\n", static_cast<unsigned>(ERR_get_error()));
        } else {
            std::printf("The object is encoded. \n");
            std::printf("The size of the encoded certificate is set. \n");
            // With a null output i2d_X509_REQ only computes the encoded length; a positive value
            // shows that the signed request can be encoded.
            if (X509_REQ_sign(request, key, EVP_sha256()) > 0 && i2d_X509_REQ(request, nullptr) > 0) {
                std::printf("The message is encoded and signed. \n");
                result = 0;
            } else {
                std::printf("CryptSignAndEncodeCertificate failed with %x\n",
                            static_cast<unsigned>(ERR_get_error()));
            }
        }
    }
    // These free functions accept null, which covers a key that was never generated and a failed
    // allocation above.
    EVP_PKEY_free(key);
    X509_NAME_free(subject);
    X509_REQ_free(request);
    if (result == 0)
        std::printf("\nMemory freed. Program ran without error. \n");
    return result;
}
