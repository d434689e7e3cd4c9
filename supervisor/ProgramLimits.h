#pragma once

// The limit on open descriptors the services' programs start with: the one Tendwell itself was given. The service
// center raises Tendwell's own for its connections; a program that walks every descriptor up to its limit, or
// uses select(), would be slowed or fail under the raised one.
namespace ProgramLimits
{

// Before the process's own limit is raised; only the first call counts.
void keepOpenFileLimit();
// The kept limit, or 0 where none was kept: the programs then get the process's own.
unsigned long long openFileLimit();

} // namespace ProgramLimits
