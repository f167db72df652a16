// The name and address under which this machine is seen from the internet,
// learnt from a web endpoint (a setting) whose body answers a GET with the
// caller's host name, one blank and its address. Asked at most once per 300
// seconds of silence; an answer is stored only when the name is a plain
// host name and the address a dotted IPv4 address. Used by configuration
// code on the main loop thread, one call at a time; no lock.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/time/clock_source.h"

#include <string>

// Results of the query and the getters.
enum PublicHostResult : int {
    kPublicHostOk = 0,
    kPublicHostUnknown = -4,  // not asked (too soon), asked in vain, or nothing stored
};

class CPublicHost {
public:
    static constexpr int kQuietSeconds = 300;
    static constexpr int kConnectSeconds = 5;
    static constexpr int kReceiveSeconds = 15;

    CStr hostName;           // empty until learnt
    CStr address;            // empty until learnt
    int useLibrary = 1;      // cleared after a query whose request was not sent
    time_t lastQuery = 0;    // 0: never
    std::string endpointURL; // the public-host web endpoint
    ClockSource clock = SystemSeconds;

    explicit CPublicHost(const char* url = nullptr) : endpointURL(url ? url : "") {}

    // Asks the endpoint unless the last query lies less than 300 seconds
    // back; the time of this call becomes the last query either way.
    // kPublicHostOk when a valid answer was stored, else kPublicHostUnknown
    // (the stored values stay as they were).
    int QueryPublicHost();
    // With nothing stored, queries first (and returns that result);
    // otherwise kPublicHostOk. *text points at the stored host name, or the
    // address when no name was stored; the text belongs to this object.
    int GetPublicHostOrAddress(const char** text);
    // The same, handing out the stored address.
    int GetPublicIPAddress(const char** text);
    // The same, handing out the stored host name.
    int GetPublicHostName(const char** text);

private:
    int QueryWhenEmpty();
};
