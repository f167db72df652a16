// Where the program is: the path it was started by, the service name derived
// from it and the program folder.
#pragma once

#include <string>

class CProgramPlace {
public:
    // Keeps the path, and derives from it the service name (the file name
    // without a ".exe" ending) and the program folder (the path's folder,
    // above a "Release" folder at its end; the current folder for a bare
    // name).
    void SetProgramPath(const char* path);
    // Keeps a copy of folder as the program folder.
    void SetProgramFolder(const char* folder);

    // The texts ("" for none).
    const char* GetServiceName() const { return serviceName.c_str(); }
    const char* GetProgramFolder() const { return programFolder.c_str(); }
    const char* GetProgramPath() const { return programPath.c_str(); }

private:
    std::string serviceName;
    std::string programFolder;
    std::string programPath;
};

// Makes folder (a path below the working folder) when it is missing.
void MakeFolderWhenMissing(const char* folder);
