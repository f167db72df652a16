// Finding the Exchange plug-in library beside the program and registering
// it with the system (an installation over an earlier one does).
#pragma once

#include <cstdint>
#include <string>

// The plug-in's file name in the working folder: "exchangeplugin<version>.dll"
// when it exists, else "exchangeplugin.dll", else the first (by name) regular
// file "exchangeplugin*.dll" directly in the folder; "" when there is none.
// A version text holding a path separator is not put into a file name.
std::string FindExchangePlugin(const char* versionText);

// Registers (registerFlag 1) or unregisters (0) the plug-in FindExchangePlugin
// names, through RegisterDll. 0 with *plugin empty when there is none
// (nothing done); otherwise RegisterDll's result, *plugin the file name and
// *outcome its error text ("" on success).
int32_t RegisterExchangePlugin(int registerFlag, const char* versionText, std::string* plugin,
                               std::string* outcome);
