#pragma once
// The backend half of service_manager.h: each backend defines the platform's own
// service manager. Only the platform layer includes this header.

#include "platform/service_manager.h"

namespace platform::native {

// The real service manager of this platform, alive for the whole process.
ServiceManager& serviceManager();

}  // namespace platform::native
