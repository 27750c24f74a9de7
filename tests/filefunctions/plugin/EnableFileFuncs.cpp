// Built only into the test copy of the plug-in file: enables every File_ function at load, so the
// family can be driven through the simulated host. The shipped plug-in file never contains it.

#include "filefunctions/FileFuncsRegistry.h"

namespace {

__attribute__((constructor)) void EnableEveryFileFunction() {
    SetFileFuncsMaskOverride(0x3FFF);
}

}  // namespace
