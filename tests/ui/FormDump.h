#pragma once

#include <QString>

class QWidget;

// A text picture of what a form built on top: every object below it (class, name, the properties that differ from
// a fresh object of its class, geometry), every layout with its items and spacers, the actions of every widget and
// the tab order. Children are listed by object name, so the order in which a form creates them does not show.
QString formDump(const QWidget* top);
