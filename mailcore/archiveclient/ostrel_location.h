// Where the archive store runs: on this machine (local) or elsewhere, with
// the host and the ports of its administration, index and query servers.
#pragma once

#include "foundation/binstr.h"

#include <cstdint>

class CConfig;
class CXMLElement;

class COstrelLocation {
public:
    int local = 1;  // 1: the store runs on this machine
    CStr host;
    int32_t storePort;
    int32_t indexPort;
    int32_t queryPort;

    // Local, on 127.0.0.1 and the store's default ports.
    COstrelLocation();

    // Reads archiver:location (local only for "local", any case; every
    // other value, or none, is remote), archiver:archivestorehost (empty
    // gives 127.0.0.1) and the three ports (unset ones keep their values).
    void Read(CConfig* config, CXMLElement* root);
};
