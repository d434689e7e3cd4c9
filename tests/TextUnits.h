#pragma once

#include <QString>

#include <initializer_list>

// A text given unit by unit, so that tests can hold NULs, controls and unpaired surrogates.
inline QString fromUnits(std::initializer_list<ushort> units)
{
    QString text;
    for (const ushort unit : units)
        text += QChar(unit);
    return text;
}
