/*
 * Wraps one dlopen handle, released before another load and on destruction.
 */
#include "foundation/system/dyn_lib.h"

#include <dlfcn.h>
#include <string>

CDynLib::~CDynLib()
{
    Free();
}

int CDynLib::Load(const char* path)
{
    // Runs before the path check, so an empty path also drops the previous library.
    Free();
    if (!path || !*path)
        return 0;
    std::string file = path;
    for (char& c : file)
        if (c == '\\')
            c = '/';
    module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    return module ? 1 : 0;
}

void* CDynLib::GetProc(const char* name) const
{
    return module && name ? dlsym(module, name) : nullptr;
}

int CDynLib::Free()
{
    if (!module)
        return 0;
    int released = dlclose(module) == 0 ? 1 : 0;
    // Cleared even when dlclose fails, so a second Free returns 0.
    module = nullptr;
    return released;
}
