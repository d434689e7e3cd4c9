#include "support/FileMode.h"

std::optional<unsigned> unixFileMode(const QString&)
{
    return std::nullopt;
}
