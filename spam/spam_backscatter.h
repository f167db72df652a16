// The spam blocker's backscatter test: delivery reports, delay notices,
// verification requests and out-of-office replies that answer mail this
// server never sent.
#pragma once

class CEmail;
class CSpamContext;
class CUserDatabase;
struct SpamBackscatterSettings;

// With SpamNDREnable on and an NDR action, a delivery report, delay notice,
// verification request or out-of-office reply that answers mail this server
// never sent gets that action's verdict in context (to an alias, a listed
// address, a bounced address or an out-of-office sender no route of users
// joins, or more than 3 recipients). Anything else, and a database error,
// leaves it as it was. users may be null (no aliases, no routes).
void CheckBackscatter(const SpamBackscatterSettings& backscatter, CUserDatabase* users, CEmail& email,
                      CSpamContext& context);
