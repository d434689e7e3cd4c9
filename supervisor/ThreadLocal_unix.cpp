/*
 * Keeps each thread's pointer under one pthread key, whose destructor pthreads calls with a
 * non-null value at thread exit.
 */
#include "ThreadLocal.h"

#include <pthread.h>

ThreadSlot::ThreadSlot(void (*destroy)(void*))
    : m_destroy(destroy)
{
    pthread_key_t key {};
    pthread_key_create(&key, m_destroy);
    m_key = key;
}

void* ThreadSlot::get() const
{
    return pthread_getspecific(pthread_key_t(m_key));
}

void ThreadSlot::set(void* value) const
{
    pthread_setspecific(pthread_key_t(m_key), value);
}
