#pragma once

// One T per thread, made on first use and destroyed when its thread ends, where a thread_local object will not do:
// mingw-w64's emulated TLS frees a thread_local object's storage before it runs the object's destructor, which then
// writes into freed memory, so every runner thread that ended corrupted the heap of the Windows program.

// A slot of one pointer per thread; destroy is called with a thread's pointer, when set, as that thread ends.
class ThreadSlot final
{
public:
    explicit ThreadSlot(void (*destroy)(void*));
    // Never freed: a thread may still end after the slot's owner has gone at the program's exit.
    ~ThreadSlot() = default;
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    void* get() const;
    void set(void* value) const;

private:
    void (*m_destroy)(void*);
    unsigned long m_key = 0;
};

template <typename T> class ThreadLocal final
{
public:
    T& operator*() const
    {
        if (void* value = m_slot.get())
            return *static_cast<T*>(value);
        T* made = new T();
        m_slot.set(made);
        return *made;
    }
    T* operator->() const { return &**this; }

private:
    ThreadSlot m_slot { [](void* value) { delete static_cast<T*>(value); } };
};
