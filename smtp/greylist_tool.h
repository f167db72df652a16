// The command-line tool "-greylist": tidies the greylist's data file of the
// working folder once and lists it in its text dump.
#pragma once

class CMailServerApp;
class CSZList;

// Loads the data file (which sweeps out the expired entries), writes the
// text dump beside it and saves the file again when the sweep removed
// entries; a damaged file is set aside, as the application log tells.
// Prints what it did; 0 on success, 1 when the file could not be read or
// the dump or the save could not be written.
int RunGreylistTool(CMailServerApp& app, const CSZList* arguments);
