// The filter's entry points as linked statically into the test program, in
// the same form as a loaded plug-in.
#pragma once

#include "plugin.h"

namespace support {

host::Plugin LinkedPlugin();

}  // namespace support
