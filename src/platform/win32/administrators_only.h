#pragma once
// The access of a file that only the system's administrators may open: SYSTEM and
// Administrators, full control each, protected so that nothing of the folder's
// rights (which may let every user read) is inherited. Only the Win32 backend
// includes this header.

namespace platform::win32 {

// A new self-relative security descriptor with that access list, released with
// LocalFree; null, with GetLastError set, when it cannot be made.
void* newAdministratorsOnlyDescriptor();

}  // namespace platform::win32
