// The spam-sample download tool ("-dnsblupdate"): the messages of one spam
// folder of an IMAP account on the configured sample server are fetched
// into a local folder, their sender IPs and linked domains appended to the
// list files beside it, and the folder removed again.
#pragma once

#include <cstdint>
#include <string>

class CMailServerApp;
class CSZList;

struct SpamSampleDownload {
    std::string host;  // the sample server; empty: none configured
    int32_t port = 143;
    std::string user;
    std::string password;
    std::string folder;        // below the account's "Spam/"
    std::string outputFolder;  // local; "<outputFolder>.ip.dat" and ".url.dat" beside it
};

// Downloads the folder "Spam/<folder>" into the output folder (created when
// missing; STARTTLS where the server offers it), appends the sender IPs
// and linked domains of the messages to "<outputFolder>.ip.dat" and
// "<outputFolder>.url.dat", then removes the output folder. Messages go to
// standard error. 0 when it ran to the end, 1 without a server or when a
// list file cannot be written.
int DownloadSpamSamples(const SpamSampleDownload& download);

// The "-dnsblupdate" option: arguments (index 2 on) user, password, folder
// and output folder; the server from spamblocker:samplehost and
// spamblocker:sampleport of the configuration.
int RunSpamSampleDownloadTool(CMailServerApp& app, const CSZList* arguments);
