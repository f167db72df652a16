// Where the archive store runs: on this machine (local) or elsewhere, with
// the host and the ports of its administration, index and query servers.
#pragma once

#include "foundation/text/binstr.h"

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

    // Reads archiver:location (local for "local", any case, which is also
    // the default when the key is absent; every other value is remote),
    // archiver:archivestorehost (empty gives 127.0.0.1) and the three ports
    // (absent ones take the descriptor's defaults; keys the descriptor does
    // not define keep their values). Without a configuration: remote.
    void Read(CConfig* config, CXMLElement* root);
};
