// Closing a multiplexer's connections by uid, for the administration.
#pragma once

class CMultiplexer;

// Resets the active connections whose uids the comma-separated list names
// (ignoring case); how many.
int CloseConnectionsById(CMultiplexer& multiplexer, const char* idList);
