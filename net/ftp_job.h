// One FTP job: a login on one server (with the firewall settings of its
// login type) followed by a list of file operations. Its debug text and XML
// never carry the passwords.
#pragma once

#include "foundation/text/binstr.h"
#include "net/ftp_op.h"
#include "net/net_job.h"

#include <memory>
#include <string>

// How the login passes a firewall: which commands, in which order.
enum FTPLoginType : int {
    kFTPLoginPlain = 0,           // USER user, PASS password
    kFTPLoginSite = 1,            // firewall login, SITE host, then the user
    kFTPLoginUserAfterLogon = 2,  // firewall login, then USER user@host
    kFTPLoginUserAtSite = 3,      // USER user@host
    kFTPLoginOpen = 4,            // firewall login, OPEN host, then the user
    kFTPLoginFirewallAtSite = 5,  // USER firewalluser@host, then the user
    kFTPLoginUserSiteFirewall = 6,  // USER user@host firewalluser, ACCT firewall password
    kFTPLoginUserFirewallSite = 7,  // USER user@firewalluser@host, PASS password@firewallpassword
    kFTPLoginTransparent = 8,     // firewall login, then the user
    kFTPLoginTypeCount = 9,
};

class CFTPJob : public CNetJob<CFTPJob, CFTPOp> {
public:
    CStr name;                // "CommandLineFTP" for the command-line job
    CStr account;
    CStr firewallUser;
    CStr firewallPassword;
    CStr siteHost;
    int passive = 1;
    int loginType = kFTPLoginPlain;
    int dataPort = 0;         // active mode
    CStr dataAddress;         // active mode; empty: the local address

    CFTPJob();

    // "host" when the port is 21, else "host:port".
    std::string ServerText() const;
    void AddUpload(const char* local, const char* remote, int replace, int deleteAfter);
    void AddDownload(const char* local, const char* remote);
    void AddChangeFolder(const char* remote);
    void AddMakeFolder(const char* remote);
    // For each level of remoteFolder a make-folder and a change-folder
    // operation, then one upload per file of localFolder, recursing into its
    // subfolders the same way; false when localFolder cannot be read.
    bool AddFolderUpload(const char* localFolder, const char* remoteFolder, int replace);
};
