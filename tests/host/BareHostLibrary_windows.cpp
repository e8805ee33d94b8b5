// A bundle's library on Windows: loaded with LoadLibraryW and entered
// through InitDll, as Windows hosts do. It is never unloaded: a test process
// opens each bundle once or a few times, and the library's statics go at exit.
#include "BareHost.h"

#include <windows.h>

#include <string>

namespace bare
{
Library::Library (const char* path)
{
    const int length = MultiByteToWideChar (CP_UTF8, 0, path, -1, nullptr, 0);
    std::wstring widePath ((size_t) length, L'\0');
    MultiByteToWideChar (CP_UTF8, 0, path, -1, widePath.data(), length);
    handle = LoadLibraryW (widePath.c_str());

    if (auto* entry = (bool (*)()) symbol ("InitDll"))
        entered = entry();
}

Library::~Library()
{
    if (entered)
        if (auto* exitModule = (bool (*)()) symbol ("ExitDll"))
            exitModule();
}

void* Library::symbol (const char* name) const
{
    return handle != nullptr ? (void*) GetProcAddress ((HMODULE) handle, name) : nullptr;
}
} // namespace bare
