// The alerter: watches the mail flow for messages that match the rules of
// the configured alerts and sends one alert message to the Alert To
// addresses of all alerts a message triggers, with a short summary and the
// message attached. The message itself passes on unchanged.
#pragma once

#include "mailcore/alerter/alert.h"
#include "mailcore/pipeline/email_process.h"

#include <memory>
#include <vector>

class CAlerter : public CEmailProcess {
public:
    std::vector<std::unique_ptr<CAlert>> alerts;  // the enabled ones, in configuration order

    // "Alerter", section "alerter"; also runs for submitted messages.
    CAlerter();
    ~CAlerter() override;

    // Reads the alerts up to the first record without a name, keeping the
    // enabled ones. Returns the base configuration's result.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // Sends the alerts the message triggers; an alert message ("systype"
    // "alert") is never looked at.
    void ProcessInPlace(CEmailStore* workStore, CEmail& email) override;
    bool MayTakeMessage() const override { return false; }

private:
    // Builds the alert about email for the destinations and submits it.
    void SendAlert(CEmailStore* store, CEmail& email, const std::vector<std::string>& destinations);
};
