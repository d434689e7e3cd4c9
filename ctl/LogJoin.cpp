#include "LogJoin.h"

LogJoin::LogJoin(std::optional<std::int64_t> position)
    : m_position(position)
{
}

bool LogJoin::isNew(const Line& line) const
{
    return !m_position || line.number <= 0 || line.number > *m_position;
}
