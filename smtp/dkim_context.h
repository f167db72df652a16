// The library state of one message's DKIM verification: the library's
// verification context, freed with the holder, the key records its
// signatures need, and how far the message has gone.
#pragma once

#include "smtp/dkim_key_set.h"

struct dkim;
class CDKIMLibrary;

class CDKIMContext {
public:
    // Makes the library's context; Handle() is null when it could not.
    explicit CDKIMContext(CDKIMLibrary& library);
    CDKIMContext(const CDKIMContext&) = delete;
    CDKIMContext& operator=(const CDKIMContext&) = delete;
    // Releases the library's context.
    ~CDKIMContext();

    struct dkim* Handle() const { return handle; }
    CDKIMKeySet& Keys() { return keys; }

    bool noSignature = false;  // the header ended without a signature: no more data goes to the library
    bool keysAsked = false;    // the keys of the signatures were asked for once the header ended
    bool dataEnded = false;    // the library was told that the data ended
    bool finished = false;     // the library's overall result was taken

private:
    CDKIMKeySet keys;  // before handle: the library's context refers to it
    struct dkim* handle = nullptr;
};
