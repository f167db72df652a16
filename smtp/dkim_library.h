// The DKIM library (libopendkim) as the verifier uses it: one handle for
// every verification of the process, set up to check signatures whose key
// records were fetched beforehand (CDKIMKeySet), and the verification
// context it makes for each message.
#pragma once

#include <memory>

struct dkim;
struct dkim_lib;
class CDKIMKeySet;

// Frees a verification context of the library (dkim_free).
struct DKIMContextFree {
    void operator()(struct dkim* context) const;
};
using DKIMContextPtr = std::unique_ptr<struct dkim, DKIMContextFree>;

class CDKIMLibrary {
public:
    // Initialises the library: signatures processed at the end of the
    // message, keys answered by DKIMLookupTXT from the context's key set.
    // The data must reach the library with CR LF line ends: its own repair
    // of bare line feeds aborts the process on a message that begins with
    // one.
    CDKIMLibrary();
    CDKIMLibrary(const CDKIMLibrary&) = delete;
    CDKIMLibrary& operator=(const CDKIMLibrary&) = delete;
    virtual ~CDKIMLibrary() = default;

    // A new verification context for one message whose key lookups answer
    // from keys (which must outlive it); null when the library cannot make
    // one.
    virtual DKIMContextPtr NewContext(CDKIMKeySet& keys);

private:
    struct Close {
        void operator()(struct dkim_lib* handle) const;
    };
    std::unique_ptr<struct dkim_lib, Close> handle;
};

// The process's library, made at the first call.
CDKIMLibrary& DefaultDKIMLibrary();
