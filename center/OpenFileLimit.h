#pragma once

#include <cstddef>

// Raises the process's limit on open descriptors to the most it may have; returns the limit then in force, or 0
// where the system sets none that sockets count against.
std::size_t raiseOpenFileLimit();

// How many connections the service center holds open at most under that limit. A quarter of the limit, and at least
// 1,024 descriptors (half of a smaller limit), stay for the rest of the process, so that clients can never take the
// descriptors the supervisor needs to start a service; and never more than 16,384 connections.
std::size_t connectionCap(std::size_t openFileLimit);
