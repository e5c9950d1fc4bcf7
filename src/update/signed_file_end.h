#pragma once
// Where a Windows program's own bytes end when it carries an Authenticode
// signature. Signing appends a table at the end of the file, after zero padding to
// a multiple of 8 bytes, and names it in the program's security directory; data
// that was appended to the program before it was signed (an update package's
// payload and trailer) then no longer ends the file.

#include <cstdint>
#include <string>

// For the first bytes of a file (`head`: its headers; 4 KiB is plenty) and the
// file's size: the offset of its signature table when its headers name one that
// ends the file, else the file's size (not a program, or not signed).
uint64_t signatureTableStart(const std::string& head, uint64_t fileSize);

// The largest number of zero bytes that signing puts before the signature table.
inline constexpr uint64_t kSignaturePaddingMax = 7;
