#include "agent/agent.h"

#include <utility>

Agent::Agent() : Agent(loadSettings(kConfigFile)) {}

Agent::Agent(AgentSettings settings) : settings_(std::move(settings)) {}
