/*
 * Turns a request's parameters and a public key PEM into a DNS TXT record and the XML reply that
 * carries it. FromRequest gathers the parameters, PublicKeyPEMBody cuts the base64 out of the PEM,
 * and DKIMKeyReply joins both through DKIMRecordName and DKIMRecordText.
 */
#include "smtp/secure/dkim_record.h"

#include "core/xml/xml_writer.h"
#include "foundation/text/binstr.h"
#include "net/http_request.h"

#include <cstring>

namespace {

constexpr char kBeginMarker[] = "-----BEGIN PUBLIC KEY-----";
constexpr char kEndMarker[] = "-----END PUBLIC KEY-----";

// A flag parameter: on when absent.
bool FlagOnUnlessFalse(CHTTPRequest& request, const char* name)
{
    const char* value = request.GetParam(static_cast<int>(strlen(name)), name, 1);
    return !value || ParseBool(value) != 0;
}

void AppendTag(std::string& record, const char* name, const std::string& value)
{
    // A blank value drops the whole tag, so an optional parameter left out leaves no bare "h=; "
    // in the record.
    if (value.empty())
        return;
    record += name;
    record += value;
    record += "; ";
}

}  // namespace

DKIMRecordRequest DKIMRecordRequest::FromRequest(CHTTPRequest& request)
{
    DKIMRecordRequest asked;
    asked.domain = request.GetParamText("domain");
    asked.selector = request.GetParamText("selector");
    asked.hash = request.GetParamText("hash");
    asked.notes = request.GetParamText("notes");
    asked.gran = request.GetParamText("gran");
    asked.testing = FlagOnUnlessFalse(request, "testing");
    asked.sub = FlagOnUnlessFalse(request, "sub");
    const char* service = request.GetParam(7, "service", 1);
    // Compares only the first three characters, with case: "All mail" counts as all services,
    // "all" does not.
    asked.allServices = !service || strncmp(service, "All", 3) == 0;
    return asked;
}

std::string PublicKeyPEMBody(const std::string& pem)
{
    const size_t begin = pem.find(kBeginMarker);
    if (begin == std::string::npos)
        return {};
    const size_t start = pem.find('\n', begin);
    if (start == std::string::npos)
        return {};
    const size_t end = pem.find(kEndMarker, start + 1);
    if (end == std::string::npos)
        return {};
    // Starts after the marker's line and keeps the last line end: a PEM whose only key line is
    // "MIIB" gives "MIIB\n". A missing marker gives an empty body.
    return pem.substr(start + 1, end - start - 1);
}

std::string DKIMRecordName(const DKIMRecordRequest& request)
{
    return request.selector + "._domainkey." + request.domain;
}

std::string DKIMRecordText(const DKIMRecordRequest& request, const std::string& keyBody)
{
    std::string record = "v=DKIM1; ";
    AppendTag(record, "g=", request.gran);
    AppendTag(record, "h=", request.hash);
    AppendTag(record, "n=", request.notes);
    std::string base64;
    // The record needs the key as one unbroken run, so the PEM's line breaks are dropped.
    for (char c : keyBody)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            base64 += c;
    AppendTag(record, "p=", base64);
    if (!request.allServices)
        record += "s=email; ";
    // The flag s bars subdomains and y marks testing. With hash "sha256", both flags in force, a
    // limited service and key "MIIB", the record is "v=DKIM1; h=sha256; p=MIIB; s=email; t=s:y".
    // With neither flag there is no t= tag and the record ends in "; ".
    if (!request.sub)
        record += request.testing ? "t=s:y" : "t=s";
    else if (request.testing)
        record += "t=y";
    return record;
}

std::string DKIMKeyReply(const DKIMRecordRequest& request, const std::string& publicKeyPem)
{
    // The key's lines are base64 from a key file that parsed as a key.
    const std::string body = PublicKeyPEMBody(publicKeyPem);
    CStr reply;
    reply.AppendSz("<selector><pubkey>");
    reply.Append(static_cast<int32_t>(body.size()), body.data());
    reply.AppendSz("</pubkey>\r\n<dnsentry><domainkey domain=\"");
    const std::string name = DKIMRecordName(request);
    // The name and the record carry request text, so both are escaped, each for its place:
    // attribute here, element content below.
    XMLAppendAttributeValue(reply, static_cast<int32_t>(name.size()), name.data());
    reply.AppendSz("\">");
    const std::string record = DKIMRecordText(request, body);
    XMLAppendEscaped(reply, static_cast<int32_t>(record.size()), record.data());
    reply.AppendSz("</domainkey>\r\n</dnsentry>\r\n</selector>\r\n");
    return std::string(reply.data, static_cast<size_t>(reply.length));
}
