// The old outbound-recipient file: "address:data" items joined by ";",
// stored scrambled in "./data/XXR.dat", and its "clean" command.
#pragma once

#include <string>

// Where the file lives, relative to the working folder.
inline constexpr const char* kOutboundFile = "./data/XXR.dat";

// The items of text whose address (the part before the first ":", the whole
// item without one) is neither empty nor matched by any of the
// comma-separated wildcard patterns (case-insensitive), joined by ";".
std::string DropOutboundItems(const std::string& text, const char* patterns);

// "-outbound <command> <patterns>": backs the file up to "<path>.bak", reads
// it, and with command "clean" and patterns writes back what
// DropOutboundItems keeps. 0 on success; a file that cannot be read, a
// missing command or a backup that could not be made (the file is then left
// as it is) are shown in a box, a command other than "clean" or missing
// patterns end with a usage text; all of these -1.
int OutboundCommand(const char* path, const char* command, const char* patterns);
