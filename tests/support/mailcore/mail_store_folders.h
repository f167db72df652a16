// The [Directories] block of a configuration that puts every mail store
// (In, Process, Queue and the others) into its own folder below a test's
// temporary folder.
#pragma once

#include "tests/support/temp_folder.h"

#include <string>

inline std::string MailStoreFolderSettings(TempFolder& folder)
{
    std::string text = "[Directories]\n";
    for (const char* key : {"Receiving", "Incoming", "Processing", "Queued", "Outgoing", "Retry", "Sent",
                            "Retraining", "Error"}) {
        std::string name = std::string(key) + (std::string(key) == "Retraining" ? "" : "Mail");
        text += name + "=" + folder.Path(key) + "\n";
    }
    return text;
}
