#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vantrel {

// A value that tells its observers when it really changes; assigning an equal value notifies
// nobody. Observers are called on the thread that assigns (the main thread, for every observable
// of the app). `observe` returns a token; the observer stays registered while the token lives.
template<typename T>
class Observable {
public:
    using Observer = std::function<void(T const&)>;
    using Token = std::shared_ptr<void>;

    Observable() = default;
    explicit Observable(T initial)
        : m_value(std::move(initial))
    {
    }
    Observable(Observable const&) = delete;
    Observable& operator=(Observable const&) = delete;

    T const& get() const { return m_value; }
    operator T const&() const { return m_value; }

    // Returns true when the value changed (and the observers were told).
    bool set(T value)
    {
        if (value == m_value)
            return false;
        m_value = std::move(value);
        notify();
        return true;
    }

    [[nodiscard]] Token observe(Observer observer)
    {
        auto entry = std::make_shared<Observer>(std::move(observer));
        m_observers.push_back(entry);
        return entry;
    }

private:
    void notify()
    {
        // Observers may add or drop observers while being told, so work on a snapshot.
        std::vector<std::shared_ptr<Observer>> live;
        std::erase_if(m_observers, [&](auto const& weak) {
            auto strong = weak.lock();
            if (!strong)
                return true;
            live.push_back(std::move(strong));
            return false;
        });
        for (auto const& observer : live)
            (*observer)(m_value);
    }

    T m_value {};
    std::vector<std::weak_ptr<Observer>> m_observers;
};

} // namespace vantrel
