// The auto-responder: for each recipient of a message, a user's own
// out-of-office settings or a configured system responder may answer the
// sender, take the recipient out of the message and redirect the message.
// A response history per sender and recipient keeps it from answering the
// same sender more than once within the period. Automatic messages, and
// messages with an empty envelope sender (a null reverse path), are never
// answered.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/time/clock_source.h"
#include "mailcore/pipeline/email_process.h"
#include "mailcore/responder/responder_table.h"
#include "mailcore/template/message_template.h"
#include "message/word_table.h"

#include <cstdint>
#include <memory>
#include <string>

class CDestinationSet;
class CUserDatabase;
class CWebPage;
class CWebPageHost;

class CResponder : public CEmailProcess {
public:
    // How often the history is written while messages are processed.
    static constexpr int64_t kHistoryWriteInterval = 3600;

    int32_t userRespondersEnabled = 0;
    CMessageTemplate defaultResponse;
    int32_t periodHours = 0;
    std::unique_ptr<CWordTable> history;  // "sender>recipient" to the hour of the last response
    CStr defaultDestination;
    std::unique_ptr<CResponderTable> table;
    std::string historyPath = "./data/responses.dat";
    ClockSource clock = SystemSeconds;

    // The users' own responders page of the web interface.
    static constexpr const char* kUserRespondersPage = "responder";
    static constexpr const char* kUserRespondersTemplate = "webui/userresponders.tmpl";

    // "Responder", section "responder"; also runs for submitted messages.
    // userDB (not owned, may be null) holds the users' own responders;
    // webPages (not owned, may be null) is the web interface, where the
    // first configuration with user responders on mounts their page.
    explicit CResponder(CUserDatabase* userDB = nullptr, CWebPageHost* webPages = nullptr);
    ~CResponder() override;

    // Reads the section. The first configuration reads the history file
    // (every entry); later ones write it first. Returns the base
    // configuration's result.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // Writes the history.
    void Stop() override;
    // The message, or null when it was deleted because no recipient was left.
    std::unique_ptr<CEmail> ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email) override;
    // Every real, enabled system responder's name as a Responder address.
    void AddLocalAddresses(CLocalAddressTable* table) override;

    // 1 when the sender of email may be answered for recipient now (the
    // history then records the answer), 0 when it was answered within the
    // period.
    int MayRespond(CEmail& email, const char* recipient);
    // Writes the entries answered within twice the period to the history
    // file, replacing it; nothing is written when none qualifies. 1 when
    // written.
    int WriteHistory();

private:
    // The response history's key and the sender to answer: the envelope
    // sender; empty for a null reverse path.
    static std::string SenderOf(CEmail& email);
    // Why email must not be answered ("non delivery report" ...), or null.
    static const char* AutomaticKind(CEmail& email);
    void ReadHistory();
    void SendResponse(CEmailStore* store, CEmail& email, const CMessageTemplate& response, const char* recipient,
                      bool reroute, const char* destination, int64_t start, int64_t end, const std::string& matched);
    // The user responder of recipient: true when it handled the recipient
    // (working then holds the user's texts, valid only during the call).
    bool RespondForUser(CEmailStore* store, CEmail& email, int32_t& index, const std::string& recipient,
                        CMessageTemplate& working);
    // The system responder of recipient: true when one handled it.
    bool RespondForSystem(CEmailStore* store, CEmail& email, int32_t& index, const std::string& recipient,
                          CMessageTemplate& working, CDestinationSet& destinations);

    CUserDatabase* userDB_;
    CWebPageHost* webPages_;
    CWebPage* userRespondersPage_ = nullptr;  // webPages_'s
    int64_t lastHistoryWrite_ = 0;
    bool configured_ = false;
};
