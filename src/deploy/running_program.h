#pragma once
// The program an install step is running, recorded in .\journal\running while it
// runs, so that the next start can end it when the agent died before it did: a
// restored version must never be written to by a step of the install it undid.

#include "platform/process.h"

// Writes the record (temporary file, then renamed into place), creating the
// journal folder when missing. A failure is logged at ERROR.
void recordRunningProgram(const platform::ProcessRecord& record);

// Removes the record once the program has ended.
void clearRunningProgram();

// Ends the program an earlier run of the agent recorded, with what it started,
// when it still runs, logging "install step <id> of an interrupted install ended."
// at INFO; then removes the record. A record that cannot be read whole is removed
// with "journal <file> cannot be read, removed." (ERROR), one of another boot with
// "journal <file> is of another boot, removed." (INFO); neither signals anything.
// Run at start, before any restore.
void endInterruptedProgram();
