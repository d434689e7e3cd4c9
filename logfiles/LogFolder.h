#pragma once

#include <QString>

class QFile;

// The logs folder and its files hold whatever the services print, so they are their owner's alone from the moment
// they are made: on POSIX a folder 0700 and a file 0600, whatever the umask. On Windows they take the access list of
// the folder they are made in, which in the user's profile is private already.
class LogFolder final
{
public:
    // Makes the folder and any missing above it; false, with why, when it is not a folder or cannot be made.
    static bool make(const QString& dir, QString* reason);
    // Makes the folder and tries a file in it: false, with why, when files cannot be written there.
    static bool prepare(const QString& dir, QString* reason);
    // Takes away what others may do in a folder that exists, as older versions made the default one open to every
    // user to read; true when it did. Nothing on Windows.
    static bool narrow(const QString& dir);
    // Opens file on path to append, unbuffered, making it when missing; false, with why, when it cannot be opened.
    // The path is given apart: a QFile opened on a handle forgets its own.
    static bool openToAppend(QFile& file, const QString& path, QString* reason);
};
