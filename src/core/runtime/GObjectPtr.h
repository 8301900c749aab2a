/*
 * A smart pointer that ties GObject reference counting to C++ copy, move and destruction: a copy
 * adds a reference, a move hands it over, and destruction drops it.
 */
#pragma once

#include <glib-object.h>

#include <utility>

namespace vantrel {

// Owns one reference to a GObject. Adopt a reference you were given with `adopt`, or take a new one
// with `retain`.
template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    GObjectPtr(std::nullptr_t) { }

    // Adds no reference, so the caller's own passes to the pointer and must not be dropped again
    // by the caller.
    static GObjectPtr adopt(T* object)
    {
        GObjectPtr pointer;
        pointer.m_object = object;
        return pointer;
    }
    static GObjectPtr retain(T* object)
    {
        if (object)
            g_object_ref(object);
        return adopt(object);
    }

    GObjectPtr(GObjectPtr const& other)
        : m_object(other.m_object)
    {
        if (m_object)
            g_object_ref(m_object);
    }
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    // Taking the argument by value serves copy and move alike; the old reference leaves with
    // `other`, which also makes self-assignment harmless.
    GObjectPtr& operator=(GObjectPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectPtr()
    {
        if (m_object)
            g_object_unref(m_object);
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // The caller now owns the reference and must unref it.
    T* release() { return std::exchange(m_object, nullptr); }
    void reset() { *this = GObjectPtr(); }

private:
    T* m_object = nullptr;
};

} // namespace vantrel
