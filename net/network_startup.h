// Start and end of the network layer for the whole process.
#pragma once

// Starts what every socket and TLS session of the process needs; a second
// call while started does nothing. withResolver also makes the DNS
// resolver with the machine's servers. 0, or -1 when the network layer
// cannot start.
int NetworkStartup(int withResolver);
// Ends what NetworkStartup started (and the DNS resolver however it was
// made); nothing when it was not started.
void NetworkCleanup();
// 1 between NetworkStartup and NetworkCleanup.
int IsNetworkStarted();
