// The command-line SMTP load tester "-smtpsenddirs": a relay of its own
// that sends the message files of a folder's subfolders to one server, each
// subfolder's messages to the recipient named after it.
#pragma once

class CMailServerApp;
class CSZList;

// Flags: -server host (required), -port (25 when missing or 0), -dir folder
// ("." when empty), -domain test domain, -delay milliseconds before each
// pass, -sockets connections (1). Stores Out, Queue, Retry and Error over
// ./emailout/, ./emailqueue/, ./emailretry/ and ./emailerror/; drains what
// the Queue store holds, then per subfolder of the folder (the store
// folders left out) queues every message of its tree for <subfolder>@<test
// domain> and drains again. Prints the count sent; 0, or 1 without a server
// or when the configuration cannot be read.
int RunSMTPLoadTester(CMailServerApp& app, const CSZList* arguments);
