#include "BundleFuzzing.h"

#include "BareHost.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace bare
{
// A failed check of the bare host is a finding, with the input that led to it.
void hostFailure (const std::string& what)
{
    std::fprintf (stderr, "bare host check failed: %s\n", what.c_str());
    std::abort();
}
} // namespace bare

namespace fuzzing
{
namespace
{
void ignoreAlsaError (const char*, int, const char*, int, const char*, ...) {}
} // namespace

void silenceAlsa()
{
    using Handler = void (*) (const char*, int, const char*, int, const char*, ...);

    if (auto* alsa = dlopen ("libasound.so.2", RTLD_NOW | RTLD_NOLOAD))
        if (auto* setHandler = (int (*) (Handler)) dlsym (alsa, "snd_lib_error_set_handler"))
            setHandler (ignoreAlsaError);
}
} // namespace fuzzing
