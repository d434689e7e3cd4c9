#include "ProcessGuard.h"

// Each run's job object ends the service's processes when the supervisor goes, so there is nothing to guard here.
QString ProcessGuard::defaultProgram()
{
    return {};
}

ProcessGuard::ProcessGuard(const QString& program)
    : m_program(program)
{
}

ProcessGuard::~ProcessGuard() = default;

void ProcessGuard::watch(qint64) const noexcept { }

void ProcessGuard::watchLauncher(qint64) const noexcept { }

void ProcessGuard::forget(qint64) const noexcept { }

void ProcessGuard::send(char, qint64) const noexcept { }
