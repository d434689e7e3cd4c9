#pragma once

#include <QString>

#include <initializer_list>

// A text given unit by unit, so that tests can hold NULs, controls and unpaired surrogates.
QString fromUnits(std::initializer_list<ushort> units);
