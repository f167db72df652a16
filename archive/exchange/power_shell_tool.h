// The command line's Exchange shell tools ("-powershellpresent",
// "-powershell <sub-command> ..."): anonymous submission on the receive
// connectors, a mailbox export, a receive connector for this system, or any
// script; outcomes and failures are shown in a message box.
#pragma once

#include "platform/registry_key.h"

#include <string>

class CSZList;

// Runs the tool the arguments name (argument 1 the option, argument 2 the
// sub-command). Returns 0 when the tool ran its script, 1 when it could not
// (no PowerShell, no Exchange, no sub-command, a failed run).
int PowerShellTool(const CSZList* arguments, const std::string& registryStore = CRegistryKey::kDefaultStore);
