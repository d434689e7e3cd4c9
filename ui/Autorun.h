#pragma once

class QString;

// Start at logon for the current user. name is the entry's name ("Tendwell"), compared exactly.
bool isAutoRun(const QString& name);
// Registers the running executable; true only when the entry was written.
bool setAutoRun(const QString& name);
// True when no entry of that name is left, also when there was none.
bool removeAutoRun(const QString& name);
