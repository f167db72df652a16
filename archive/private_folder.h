// The folders the Archiver and the imports keep their own messages in:
// readable by this service's user alone.
#pragma once

#include <string>

// Makes folder (and its missing parents) when it does not exist, the folder
// itself mode 0700; true when it exists afterwards, false when it cannot be
// made. An existing folder keeps its mode.
bool MakePrivateFolder(const std::string& folder);
