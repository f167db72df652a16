// The command-line self-test of the DNS block lists, and the blocking form
// of a name lookup it uses.
#pragma once

class CDNSBlockList;

// Repeats list.LookupName(name) every 10 ms while it reports kBlockWaiting,
// and returns the final code; kBlockTimeout when the list's time-out passes
// first.
int LookupNameBlocking(CDNSBlockList& list, const char* name);

// Builds a block list (180 seconds, 12 workers) with zone alone, or without
// a zone with public lists (an IP block list, the SURBL sub-lists SC, WS, OB
// and AB, then the combined SURBL zone), and with a name shows in a box
// titled "Test" the name, " vs " and the zone when one was given, "=" and
// the result's text ("Listed", "Not listed", ...). 0 when the lookup came to
// a result (or there was no name to look up), -1 otherwise.
int TestDNSBlockLists(const char* zone, const char* name);
