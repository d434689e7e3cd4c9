#include "ThreadLocal.h"

#include <windows.h>

namespace
{

// What a fiber-local slot holds: its callback hears only the value.
struct Entry {
    void (*destroy)(void*);
    void* value;
};

VOID WINAPI destroyEntry(PVOID data)
{
    auto* entry = static_cast<Entry*>(data);
    entry->destroy(entry->value);
    delete entry;
}

} // namespace

// A fiber-local slot's callback runs as its thread ends, while the thread's storage is still there.
ThreadSlot::ThreadSlot(void (*destroy)(void*))
    : m_destroy(destroy)
    , m_key(FlsAlloc(destroyEntry))
{
}

void* ThreadSlot::get() const
{
    const auto* entry = static_cast<const Entry*>(FlsGetValue(m_key));
    return entry ? entry->value : nullptr;
}

void ThreadSlot::set(void* value) const
{
    delete static_cast<Entry*>(FlsGetValue(m_key));
    FlsSetValue(m_key, value ? new Entry { m_destroy, value } : nullptr);
}
