// A bundle's library on Linux: opened with dlopen and entered through
// ModuleEntry, as Linux hosts do. It is never unloaded: a test process opens
// each bundle once or a few times, and the library's statics go at exit.
#include "BareHost.h"

#include <dlfcn.h>

namespace bare
{
Library::Library (const char* path)
{
    handle = dlopen (path, RTLD_NOW | RTLD_LOCAL);

    if (auto* entry = (bool (*) (void*)) symbol ("ModuleEntry"))
        entered = entry (handle);
}

Library::~Library()
{
    if (entered)
        if (auto* exitModule = (bool (*)()) symbol ("ModuleExit"))
            exitModule();
}

void* Library::symbol (const char* name) const
{
    return handle != nullptr ? dlsym (handle, name) : nullptr;
}
} // namespace bare
