#include "DependencyGraph.h"

#include <QHash>
#include <QSet>

#include <functional>

namespace
{

QStringList edgesOf(const ServiceMap& table, const QString& id)
{
    QStringList edges;
    for (const QString& target : table.value(id).settings.dependsOn) {
        if (table.contains(target) && !edges.contains(target))
            edges.append(target);
    }
    return edges;
}

// Depth first from id along next(id), each node after all it leads to.
QStringList postOrder(const QString& id, const std::function<QStringList(const QString&)>& next)
{
    QStringList order;
    QSet<QString> seen;
    const std::function<void(const QString&)> visit = [&](const QString& node) {
        if (seen.contains(node))
            return;
        seen.insert(node);
        for (const QString& to : next(node))
            visit(to);
        order.append(node);
    };
    visit(id);
    return order;
}

} // namespace

namespace DependencyGraph
{

QStringList cycle(const ServiceMap& table)
{
    enum class Mark { None, OnPath, Done };
    QHash<QString, Mark> marks;
    QStringList path;
    QStringList found;
    const std::function<bool(const QString&)> visit = [&](const QString& id) {
        marks[id] = Mark::OnPath;
        path.append(id);
        for (const QString& to : edgesOf(table, id)) {
            const Mark mark = marks.value(to, Mark::None);
            if (mark == Mark::OnPath) {
                found = path.mid(path.indexOf(to));
                found.append(to);
                return true;
            }
            if (mark == Mark::None && visit(to))
                return true;
        }
        path.removeLast();
        marks[id] = Mark::Done;
        return false;
    };
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (marks.value(it.key(), Mark::None) == Mark::None && visit(it.key()))
            return found;
    }
    return {};
}

QString describe(const QStringList& cycle)
{
    return cycle.join(QStringLiteral(" → "));
}

QStringList dependenciesFirst(const ServiceMap& table, const QString& id)
{
    return postOrder(id, [&table](const QString& node) { return edgesOf(table, node); });
}

QStringList dependentsFirst(const ServiceMap& table, const QString& id)
{
    const auto dependents = [&table](const QString& node) {
        QStringList on;
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            if (edgesOf(table, it.key()).contains(node))
                on.append(it.key());
        }
        return on;
    };
    return postOrder(id, dependents);
}

QStringList breakCycles(ServiceMap& table)
{
    QStringList lines;
    for (QStringList found = cycle(table); !found.isEmpty(); found = cycle(table)) {
        lines.append(describe(found));
        for (const QString& id : found)
            table[id].settings.dependsOn.clear();
    }
    return lines;
}

} // namespace DependencyGraph
