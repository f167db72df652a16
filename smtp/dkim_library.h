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
    // Initialises the library: bare line feeds read as CR LF, signatures
    // processed at the end of the message, keys answered by
    // DKIMLookupTXT from the context's key set.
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
