/*
 * Names the relay's counters in the order of RelayCounter, whose values select them.
 */
#include "smtp/relay/relay_counters.h"

const char* const CRelayCounters::kNames[kRelayCounterCount] = {"EmailSent", "EmailError", "EmailSentKBytes"};
