#include "platform/service_manager.h"

#include "platform/native_service_manager.h"

namespace platform {
namespace {

// Set by tests before the code under test runs, so a plain pointer suffices.
ServiceManager* managerOverride = nullptr;

}  // namespace

ServiceManager& serviceManager() { return managerOverride != nullptr ? *managerOverride : native::serviceManager(); }

void setServiceManager(ServiceManager* manager) { managerOverride = manager; }

}  // namespace platform
