#pragma once

// The output helpers, and an application folder whose services the test child program plays.

#include "BenchOutput.h"
#include "support/FileContent.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench
{

// An application folder whose etc/service.conf holds the given services, all played by the test child program.
class AppFolder
{
public:
    struct Service {
        std::string id;
        std::string name;
        std::string args;
        bool autorestart = false;
    };

    explicit AppFolder(const std::vector<Service>& services)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("etc"));
        nlohmann::json document = { { "service", nlohmann::json::array() } };
        for (const Service& service : services) {
            document["service"].push_back({ { "id", service.id },
                                            { "name", service.name },
                                            { "bin", TENDWELL_CHILD_PATH },
                                            { "args", service.args },
                                            { "encode", "UTF-8" },
                                            { "autostart", false },
                                            { "autorestart", service.autorestart } });
        }
        if (!writeFile(m_dir.filePath(QStringLiteral("etc/service.conf")),
                       QByteArray::fromStdString(document.dump(4) + '\n')))
            std::abort();
    }

    QString path() const { return m_dir.path(); }

    // A braced lower-case UUID text, as the editor makes them, numbered.
    static std::string id(int number)
    {
        char text[40];
        std::snprintf(text, sizeof text, "{00000000-0000-4000-8000-%012d}", number);
        return text;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace bench
