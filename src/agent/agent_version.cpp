#include "agent/agent_version.h"

const char* agentVersion() { return BRIMLOCK_VERSION; }
