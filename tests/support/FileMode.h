#pragma once

#include <QString>

#include <optional>

// The permission bits of a file as Linux keeps them; none on Windows, where a file's access lies in its ACL.
std::optional<unsigned> unixFileMode(const QString& path);
