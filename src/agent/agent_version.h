#pragma once
// The agent's version, in a file of its own so that a build can name another.

// The agent's version, as `pvBrimlock version` prints it.
const char* agentVersion();
