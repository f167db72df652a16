// Whether this service can work in a folder it is given (a PST folder, an
// Exchange export share): a test file is written there and deleted again.
#pragma once

#include <string>

enum FolderTestResult : int {
    kFolderUsable = 0,
    kFolderNotWritable = 1,   // the test file could not be written
    kFolderNotDeletable = 2,  // the test file could not be removed
};

// Writes "test.dat" holding "Tarnwick test file please delete" into folder
// and removes it.
FolderTestResult TestFolderAccess(const std::string& folder);
