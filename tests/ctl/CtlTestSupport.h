#pragma once

#include "CtlFailure.h"

#include <QStringList>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

inline std::vector<std::string> toStrings(const QStringList& list)
{
    std::vector<std::string> result;
    for (const QString& item : list)
        result.push_back(item.toStdString());
    return result;
}

// The failure the call throws; a failure with exit code -1 when it throws none.
inline CtlFailure failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CtlFailure& failure) {
        return failure;
    }
    return CtlFailure(-1, "no failure");
}
