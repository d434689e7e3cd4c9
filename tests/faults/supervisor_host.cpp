// A supervisor on its own, for tests that kill it: starts every service of APPDIR/etc/service.conf and runs until
// killed.
#include "ServiceManage.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 64;
    ServiceManage manage(QString::fromLocal8Bit(argv[1]));
    if (!manage.loadConfig())
        return 65;
    for (const ServiceInfo& record : manage.serviceMap())
        manage.startService(record.id);
    return app.exec();
}
