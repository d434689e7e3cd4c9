#pragma once

#include <QString>

// The encoding the system's own console programs write, as the editor offers it: "GBK" where the system's code page
// is the Chinese one, else "UTF-8".
QString systemEncoding();
