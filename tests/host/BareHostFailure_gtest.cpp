// In the tests, a failed check of the bare host is a non-fatal test failure.
#include "BareHost.h"

#include <gtest/gtest.h>

namespace bare
{
void hostFailure (const std::string& what)
{
    ADD_FAILURE() << what;
}
} // namespace bare
