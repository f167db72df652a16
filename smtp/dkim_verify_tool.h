// The command-line DKIM test ("-testdkim <folder>"): verifies every message
// of a folder of message files as an SMTP session would, fed in blocks of
// random size, and prints one line per message.
#pragma once

#include <cstdio>

class CDKIMVerify;
class CEmail;
class CMailServerApp;
class CSZList;

// Verifies email with verifier: Init, the raw message in blocks of 10 to
// 6153 bytes (a pause of 10 ms after each kDKIMWaiting), then Finish every
// 5 ms until it stops answering kDKIMWaiting. The final result.
int VerifyEmailDKIM(CDKIMVerify& verifier, CEmail& email);

// Opens folder as the message store "In Store" and verifies each message in
// turn, writing "<name>: <code> <result text> <domain> <details>" to out.
// kSmtpOk, or kSmtpFailed when folder is no folder.
int VerifyDKIMFolder(const char* folder, std::FILE* out);

// "-testdkim <folder>": VerifyDKIMFolder to standard output. 0; 1 (with a
// line on standard error) without a folder.
int RunDKIMVerifyTool(CMailServerApp& app, const CSZList* arguments);
