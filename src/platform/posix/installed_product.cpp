#include "platform/installed_product.h"

namespace platform {

std::optional<InstalledProduct> installedProduct(const std::string&, const std::string&) { return std::nullopt; }

std::optional<std::string> packageProductVersion(const std::string&) { return std::nullopt; }

}  // namespace platform
