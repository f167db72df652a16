// The guard of one SMTP session against address probing (a client trying
// recipient after recipient to learn which exist): in delay mode it holds
// RCPT and VRFY commands past a count so that each waits a delay after the
// last one let through; in the close modes it ends the session once too
// many recipients were refused, and may block the client's address.
// Clients on private addresses are never held or closed.
#pragma once

#include <cstdint>

// The addressprobeguard choices.
enum AddressProbeMode : int32_t {
    kProbeGuardOff = 0,
    kProbeGuardDelay = 1,
    kProbeGuardClose = 2,
    kProbeGuardBlock = 3,  // close and block the address for an hour
};

// The guard's settings (section smtpserver).
struct AddressProbeSettings {
    int32_t mode = kProbeGuardOff;
    int32_t delaySeconds = 0;  // addressprobeguarddelay
    int32_t addresses = 0;     // addressprobeguardaddresses
};

class CAddressProbeGuard {
public:
    // What a refused recipient leads to.
    enum Outcome : int32_t { kKeepOpen = 0, kClose = 1, kCloseAndBlock = 2 };

    // Delay mode: every RCPT and VRFY (and every new try of a held one)
    // counts. Up to the settings' addresses the command runs; past them the
    // first runs at once, then each is held (false) while no more than the
    // delay has passed since the last one let through. now is the session's
    // clock in seconds.
    bool Allows(const AddressProbeSettings& settings, bool privateClient, int64_t now);
    // Close modes: a refused recipient counts; past the settings' addresses
    // the session closes (and in block mode the address is blocked).
    Outcome Refused(const AddressProbeSettings& settings, bool privateClient);
    // The count starts again (a message received completely, a new
    // client).
    void Reset();

    int32_t Count() const { return count; }

private:
    int32_t count = 0;
    bool timed = false;    // a command past the count was let through
    int64_t lastTime = 0;  // when it was
};
