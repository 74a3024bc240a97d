#pragma once
// The cap on client connections served at once, each counted with its connection to the target.
// Near the cap a newcomer is still let in but pushes out a connection that waits on its client;
// at the cap it is closed at once, so it never waits for a descriptor. Thread-safe.

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

namespace kestrova::relay {

class ConnectionSlots {
public:
    // Held for the life of one client connection, its upgraded tunnel included.
    class Slot {
    public:
        Slot(Slot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) { }
        Slot& operator=(Slot&&) = delete;
        ~Slot();

    private:
        friend class ConnectionSlots;
        explicit Slot(ConnectionSlots& slots) : slots_(&slots) { }
        ConnectionSlots* slots_;
    };

    struct Admission {
        Slot slot;
        // The relay is nearly full: the newcomer should push out a connection waiting on its client.
        bool crowded;
    };

    explicit ConnectionSlots(std::size_t cap);

    // A slot for a newcomer; none at the cap.
    std::optional<Admission> admit();
    // Whether the next newcomer would push out a waiting connection.
    bool crowded() const;
    std::size_t cap() const { return cap_; }

private:
    const std::size_t cap_;
    // From here on newcomers push out waiting connections, which keeps the last slots free for
    // them: each push-out frees its slot only once its coroutine has ended.
    const std::size_t crowdedFrom_;
    std::atomic<std::size_t> live_{0};
};

} // namespace kestrova::relay
