// The machine-readable part of the relay's delivery report (RFC 3464): the
// message/delivery-status body that names the reporting server, when the
// failed message arrived and, for each recipient the relay gave up on,
// the address, the action, the status code and the receiving server's
// answer.
#pragma once

#include <string>
#include <string_view>

class CStoreEmail;

// The message/delivery-status body (CR LF line ends) on failed's results:
// "Reporting-MTA: dns; <reportingHost>" and, when failed's received time is
// known, "Arrival-Date:" with it; then per result that is no delivery a
// blank line, "Final-Recipient: rfc822; <address>", "Action: failed",
// "Status:" (the reply's enhanced status code, else its first digit with
// ".0.0"; without a reply 4.4.1 when no server was reached, else 5.4.4
// for no route) and, for a server's reply, "Diagnostic-Code: smtp;" with
// the reply (its further lines folded).
std::string DeliveryStatusText(const CStoreEmail& failed, std::string_view reportingHost);
