// tendwell_supervisor_host APPDIR: a stand-alone supervisor for tests that must end one the hard way.
// Loads APPDIR/etc/service.conf, starts every service marked for auto-start and runs until it is killed.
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
    const ServiceMap services = manage.serviceMap();
    for (const ServiceInfo& info : services) {
        if (info.autostart)
            manage.startService(info.id);
    }
    return app.exec();
}
