// The DNS TXT record that publishes a DKIM public key, and the XML answer
// of the key command that carries the key and the record.
#pragma once

#include <string>

class CHTTPRequest;

// What the key command was asked for.
struct DKIMRecordRequest {
    std::string domain;
    std::string selector;
    std::string hash;   // "h=", when not empty
    std::string notes;  // "n=", when not empty
    std::string gran;   // "g=", when not empty
    bool testing = true;      // "t=y": the domain is testing DKIM
    bool sub = true;          // subdomains may sign; off gives "t=s"
    bool allServices = true;  // off gives "s=email"

    // The parameters "domain", "selector", "hash", "notes", "gran", and the
    // flags: testing while "testing" is absent or true, sub while "sub" is
    // absent or true, all services while "service" is absent or begins with
    // "All".
    static DKIMRecordRequest FromRequest(CHTTPRequest& request);
};

// The lines between the "-----BEGIN PUBLIC KEY-----" line and the
// "-----END PUBLIC KEY-----" line of pem, line breaks kept; empty when
// either is missing.
std::string PublicKeyPEMBody(const std::string& pem);

// "<selector>._domainkey.<domain>".
std::string DKIMRecordName(const DKIMRecordRequest& request);

// The record text: "v=DKIM1; ", then "g=", "h=", "n=" where given, "p=" with
// the key's base64 on one line (every blank and line break of keyBody
// dropped), each followed by "; "; "s=email; " unless all services; then
// "t=s" (with ":y" while testing) when sub is off, or "t=y" while testing.
std::string DKIMRecordText(const DKIMRecordRequest& request, const std::string& keyBody);

// The answer: <selector><pubkey>key body</pubkey> CR LF <dnsentry>
// <domainkey domain="record name">record text</domainkey> CR LF </dnsentry>
// CR LF </selector> CR LF, without blanks between the tags. The record
// name and text are escaped as XML (core/xml/xml_writer.h), a double quote
// in the name written as an apostrophe.
std::string DKIMKeyReply(const DKIMRecordRequest& request, const std::string& publicKeyPem);
