#include "support/Fifo.h"

#include <QFile>

#include <sys/stat.h>

namespace Fifo
{

bool available()
{
    return true;
}

bool make(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

} // namespace Fifo
