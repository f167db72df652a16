/*
 * Lists the certificates of a store together with their permitted uses and renders them as XML.
 * Fill opens a fresh store, reads each certificate just long enough to work out its usage flags,
 * and keeps plain entries. ListCertificatesXML fills such a list, filters it by usage and appends
 * the result to the caller's text.
 */
#include "net/certificate_list.h"

#include "foundation/text/binstr.h"
#include "foundation/text/markup_escape.h"
#include "net/cert_store.h"
#include "net/net_result.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

constexpr size_t kMaxFriendlyName = 127;

void AppendAttribute(CStr& out, const char* name, const std::string& value)
{
    out.AppendChar(' ');
    out.AppendSz(name);
    out.Append(2, "=\"");
    out.AppendEscaped(static_cast<int32_t>(value.size()), value.data(), kEscapeXmlFromUtf8);
    out.AppendChar('"');
}

}  // namespace

uint32_t CertificateUsageFlags(X509* certificate)
{
    // A certificate without the extended key usage extension is not restricted to particular
    // purposes.
    if (!(X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE))
        return kCertUsageAll;
    const uint32_t purposes = X509_get_extended_key_usage(certificate);
    if (purposes & XKU_ANYEKU)
        return kCertUsageAll;
    // Server authentication with secure email gives 1 | 4 = 5. A certificate for other purposes
    // only, such as client authentication, gives 0 and is listed only for mask 0.
    uint32_t usage = 0;
    if (purposes & XKU_SSL_SERVER)
        usage |= kCertUsageServerAuth;
    if (purposes & XKU_CODE_SIGN)
        usage |= kCertUsageCodeSigning;
    if (purposes & XKU_SMIME)
        usage |= kCertUsageSecureEmail;
    return usage;
}

int CCertificateList::Fill(const char* location, const char* folder)
{
    entries_.clear();
    CCertificateStore store(folder);
    if (store.Open() != 0)
        return kNetNoCertificate;
    for (int32_t i = 0; i < store.Count(); ++i) {
        X509* certificate = store.LoadCertificate(i);
        // A file that has a certificate's extension but cannot be parsed is left out and does not
        // fail the whole list.
        if (!certificate)
            continue;
        Entry entry;
        entry.name.assign(store.GetName(i));
        if (entry.name.size() > kMaxFriendlyName)
            entry.name.resize(kMaxFriendlyName);
        entry.location.assign(location ? location : "");
        entry.usage = CertificateUsageFlags(certificate);
        X509_free(certificate);
        entries_.push_back(std::move(entry));
    }
    return 0;
}

int ListCertificatesXML(uint32_t usageMask, CStr& out, const char* folder)
{
    CCertificateList list;
    // The result can be ignored: without a store the list is empty, so the caller still gets a
    // well-formed empty element and kNetNoCertificate.
    list.Fill("Local Computer", folder);
    out.AppendSz("<certificates>\r\n");
    int listed = 0;
    for (const CCertificateList::Entry& entry : list.Entries()) {
        // One shared bit is enough: for mask 3, usage 5 is listed (5 & 3 = 1) and usage 4 is
        // skipped (4 & 3 = 0).
        if (usageMask && !(entry.usage & usageMask))
            continue;
        out.AppendSz("\t<certificate");
        AppendAttribute(out, "name", entry.name);
        AppendAttribute(out, "location", entry.location);
        AppendAttribute(out, "usage", std::to_string(entry.usage));
        out.AppendSz(" />\r\n");
        ++listed;
    }
    out.AppendSz("</certificates>\r\n");
    return listed ? kNetOk : kNetNoCertificate;
}
