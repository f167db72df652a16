// A shared library loaded at run time.
#pragma once

class CDynLib {
public:
    void* module = nullptr;  // the dlopen handle, null when none is loaded

    CDynLib() = default;
    CDynLib(const CDynLib&) = delete;
    CDynLib& operator=(const CDynLib&) = delete;
    // Frees the library.
    virtual ~CDynLib();

    // Loads the library at path (a '\' counts as '/'; a name without a
    // separator is looked up the way the loader looks up libraries), first
    // freeing one already loaded. 1 when it was loaded, else 0.
    int Load(const char* path);
    // The address of the named export, or null.
    void* GetProc(const char* name) const;
    // Releases the library and forgets it: 0 when none was loaded, else 1
    // when it was released (0 when the loader refused).
    int Free();
};
