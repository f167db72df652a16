/*
 * Counts one session's recipient commands or refusals, depending on the mode, and answers whether
 * to run, hold or close. Both methods share the count, but each ignores the other's modes.
 */
#include "smtp/address_probe_guard.h"

bool CAddressProbeGuard::Allows(const AddressProbeSettings& settings, bool privateClient, int64_t now)
{
    if (settings.mode != kProbeGuardDelay || privateClient)
        return true;
    ++count;
    if (count <= settings.addresses)
        return true;
    // With a delay of 5 and the last pass at 100, a try at 105 is held and one at 106 runs. A held
    // try leaves lastTime alone, so retrying does not extend the wait.
    if (timed && now - lastTime <= settings.delaySeconds)
        return false;
    timed = true;
    lastTime = now;
    return true;
}

CAddressProbeGuard::Outcome CAddressProbeGuard::Refused(const AddressProbeSettings& settings, bool privateClient)
{
    if ((settings.mode != kProbeGuardClose && settings.mode != kProbeGuardBlock) || privateClient)
        return kKeepOpen;
    ++count;
    if (count <= settings.addresses)
        return kKeepOpen;
    return settings.mode == kProbeGuardBlock ? kCloseAndBlock : kClose;
}

void CAddressProbeGuard::Reset()
{
    count = 0;
    timed = false;
    lastTime = 0;
}
