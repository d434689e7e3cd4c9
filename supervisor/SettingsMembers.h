#pragma once

#include "ServiceSettings.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <string>

// The optional members of a service's element in etc/service.conf, read and written under one rule: an old file
// reads as it always has and is written back byte for byte.
namespace SettingsMembers
{

// A member of the wrong type or value costs one log line, which names it but never shows an env value, and reads as
// its default; the service loads all the same.
void read(const nlohmann::json& element, const QString& id, ServiceSettings& settings);

// Into a service's element as the file holds it (empty for a new one). A member at its default is not written; one
// the file held as a valid value is then removed. A member whose value is unchanged is left as the file writes it,
// and so is an invalid one while settings keep its default, since that is what it read as.
void write(nlohmann::json& element, const ServiceSettings& settings);

// One of the optional members' names.
bool isMember(const std::string& key);

// What a tcp probe's target and an http probe's URL must be for the file to hold them, so the editor refuses the same.
bool isProbeAddress(const QString& text);
bool isProbeUrl(const QString& text);

} // namespace SettingsMembers
