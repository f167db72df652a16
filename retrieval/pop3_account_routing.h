// How a fetching account finds the recipients and the sender of a fetched
// message: its target and recipient texts, catch-all domains, the header
// fields it reads candidates from, its routes and address rewriting.
#pragma once

#include "retrieval/route_table.h"

#include <memory>
#include <string>
#include <vector>

struct CPOP3AccountRouting {
    std::string recipient;         // fixed recipients, "*@domain" or a "<localpart>" form
    std::string sender;            // the envelope sender when none is found ("NONE": empty)
    bool senderForce = false;      // the sender text always wins
    bool catchAll = false;
    std::vector<std::string> domains;  // of a catch-all account; "*" any domain
    bool restrictRecipients = false;   // only addresses of the local-address table
    std::string defaultRecipient;      // for a message without recipients
    bool useDeliveredTo = true;
    bool useToCcBcc = true;
    std::vector<std::string> headerFields;  // further fields naming recipients
    bool headerFieldCollect = false;        // every line of those fields, not the first
    bool displayTo = false;        // added recipients also go into To:
    bool removeTo = false;         // To: and Cc: addresses are removed first
    std::string stripStart;        // cut once from the start of an added address
    std::string stripEnd;          // an added address ends before it
    // Null when the account has no routes of that kind.
    std::unique_ptr<CRouteTable> recipientRoutes;
    std::unique_ptr<CRouteTable> senderRoutes;
    std::unique_ptr<CRouteTable> subjectRoutes;
    // The route items each table was built from.
    std::vector<std::string> recipientRouteItems;
    std::vector<std::string> senderRouteItems;
    std::vector<std::string> subjectRouteItems;
};
