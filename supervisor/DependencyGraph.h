#pragma once

#include "ServiceInfo.h"

#include <QString>
#include <QStringList>

// The services' dependsOn as a graph. An id that names no service in the table is no edge: it can neither be
// started nor waited for.
namespace DependencyGraph
{

// A cycle among the services, as the ids along it with the first repeated at the end ("a", "b", "a"); empty when
// there is none. Looked for from each service in id order, so the same table always names the same cycle.
QStringList cycle(const ServiceMap& table);

// "a → b → a", for the line that refuses it.
QString describe(const QStringList& cycle);

// What id depends on, directly or not, each after what it depends on, and id last.
QStringList dependenciesFirst(const ServiceMap& table, const QString& id);

// What depends on id, directly or not, each before what it depends on, and id last.
QStringList dependentsFirst(const ServiceMap& table, const QString& id);

// Clears the dependsOn of every service in a cycle, one cycle after the other, and returns a line for each.
QStringList breakCycles(ServiceMap& table);

} // namespace DependencyGraph
