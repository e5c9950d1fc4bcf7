#include "platform/win32/administrators_only.h"

#include <windows.h>

#include <sddl.h>

namespace platform::win32 {

void* newAdministratorsOnlyDescriptor() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return nullptr;
    }
    return descriptor;
}

}  // namespace platform::win32
