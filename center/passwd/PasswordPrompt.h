#pragma once

#include <QString>

bool standardInputIsTerminal();

// Writes the prompt to standard error and reads one line from the terminal with echo off.
// False when the input ends before anything was typed.
bool readHiddenLine(const QString& prompt, QString* line);
