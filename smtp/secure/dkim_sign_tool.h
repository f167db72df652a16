// The command-line signing test "-testemailsecure <message file> <domain>
// <selector>": signs the message with the DKIM private key that SECUREDKIM
// made for domain and selector (data/certs/dkim/ in the working folder,
// read with the configured passphrase) and writes the
// "DKIM-Signature:" field and the message, with CR LF line ends, to
// standard output.
#pragma once

class CMailServerApp;
class CSZList;

// 0 when the signed message was written; 1 with the reason on standard
// error for missing arguments, a missing or unreadable key, an unreadable
// message or a failed signature.
int RunDKIMSignTool(CMailServerApp& app, const CSZList* arguments);
