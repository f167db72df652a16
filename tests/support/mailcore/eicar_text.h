// The standard antivirus test text (harmless; every scanner reports it),
// for the antivirus tests and benchmark.
#pragma once

#include <string>

inline std::string EicarText()
{
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}
