// The DKIM library (libopendkim) as the verifier uses it: one handle for
// every verification of the process, set up to check signatures whose key
// records were fetched beforehand (CDKIMKeySet), and the verification
// context it makes for each message.
#pragma once

struct dkim;
struct dkim_lib;
class CDKIMKeySet;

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
    virtual ~CDKIMLibrary();

    // A new verification context for one message whose key lookups answer
    // from keys (which must outlive it); null when the library cannot make
    // one. The caller frees it with dkim_free.
    virtual struct dkim* NewContext(CDKIMKeySet& keys);

private:
    struct dkim_lib* handle = nullptr;
};

// The process's library, made at the first call.
CDKIMLibrary& DefaultDKIMLibrary();
