// Resending and forwarding archived messages into the mail flow: a message
// fetched from the archive (a message file's bytes, fetched on a worker)
// becomes a message of the Email Processor's work store, is given a new
// identity, its recipients, and is submitted. Every failure is logged, and
// no failed resend or forward leaves its file in the work store. Main loop
// thread only.
#pragma once

#include "smtp/relay/relay_routes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CArchiver;
class CConfig;
class CEmail;
class CEmailStore;
class CUserDatabase;
class CXMLElement;

class CArchiveResender {
public:
    // archiver (not owned) gives the log, the resend settings and the
    // processor the messages are submitted to.
    explicit CArchiveResender(CArchiver& archiver);

    // The work store and user database the processor lends; null until then.
    void Connect(CEmailStore* store, CUserDatabase* users);

    // Resends the fetched message (fetched: a message file's bytes, empty
    // when the fetch failed) of ref; verb ("Resend", "Forward") names the
    // operation in log lines. With an address, a valid one becomes the only
    // recipient; without one the archived recipients stay (only local users
    // and local domains while archiver:resendexternal is off). Submitted
    // through the processes for submitted mail. 1 when submitted.
    int ResendFetched(const char* verb, const std::string& ref, const std::string& fetched, const char* address);

    // A resend that a user asks for: with a user name that is not empty the
    // user is looked up by name (DOMAIN\user and domain/user too) and the
    // message goes to that user's own e-mail address alone; 0 (logged, and
    // no message made) when there is no such user or it has no address.
    // Without a user name, ResendFetched to the message's own recipients.
    int ResendArchived(const char* verb, const std::string& ref, const std::string& fetched, const char* userName);

    // Reads where the relay takes the mail of the local domains (its mail
    // server "smtpsender:host", "server_notconfigured" or empty for none,
    // or the host all mail goes to, "smtpsender:sendalltohost", and
    // "smtpsender:domainroutes"), for WaitsForMailServer.
    void ReadRelaySettings(CConfig& config, CXMLElement* root);
    // Whether mail to recipient, once submitted, waits in the Retry store
    // until a mail server is set: its domain is one of the local domains,
    // no domain route names it, and the relay has no mail server.
    bool WaitsForMailServer(const std::string& recipient) const;

    // The user database the processor lent; null until then.
    CUserDatabase* Users() const { return users; }

    // Forwards the fetched message of ref to address (nullopt: the request
    // named none; empty: the first administrator address), with "Fwd: "
    // before the subject, from the first administrator address when there
    // is one. Submitted without the processes. 1 when submitted.
    int ForwardFetched(const std::string& ref, const std::string& fetched, const std::optional<std::string>& address);

private:
    // The fetched message as a message of the work store named name; null
    // (the file removed) when it cannot be made or loaded, logged as failure
    // followed by what failed ("couldn't get stream", "couldn't recreate
    // email").
    std::unique_ptr<CEmail> Recreate(const std::string& name, const std::string& fetched, const std::string& failure);
    // Removes the message's file from the work store.
    void Discard(std::unique_ptr<CEmail> email);
    // The recipients as resending without an address leaves them.
    void KeepInternalRecipients(CEmail& email);
    std::string NewName(const char* prefix, const std::string& ref);

    CArchiver& archiver;
    CRelayRoutes relayRoutes;  // the relay's mail server and domain routes
    CEmailStore* workStore = nullptr;
    CUserDatabase* users = nullptr;
};
