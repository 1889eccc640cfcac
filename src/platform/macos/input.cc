#include <unistd.h>

#include "platform/platform.h"

namespace platform {

long readStandardInput(char* buffer, unsigned long size) { return read(0, buffer, size); }

}  // namespace platform
