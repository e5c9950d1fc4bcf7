#pragma once
// The "update" object of status.json: the agent's last update of itself, in
// progress or with its outcome.

#include <json/value.h>

#include <optional>

#include "update/update_record.h"

// Null without a record; otherwise state, inProgress, md5, fileId,
// previousVersion, deadline, and once settled the outcome (0 or 5) and the
// failure text. Texts are masked and cut as every text from outside.
Json::Value updateStatusValue(const std::optional<UpdateRecord>& record);
