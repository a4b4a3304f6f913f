// What the system lets the server hold: open files (and so connections), a descriptor kept in reserve for a
// moment of need, and how a listening socket may be bound.
#pragma once

#include <cstddef>
#include <optional>

namespace norva::server {

// The most files this process may hold open, after raising its soft limit to the hard one; nothing when
// there is no such limit (Windows counts no sockets against one).
std::optional<std::size_t> raiseOpenFileLimit();

// A descriptor held in reserve: given up for a moment when the process has none left, then taken again.
// Holds nothing where descriptors run out no such way (Windows).
class SpareDescriptor
{
public:
    SpareDescriptor();
    ~SpareDescriptor();
    SpareDescriptor(const SpareDescriptor &) = delete;
    SpareDescriptor &operator=(const SpareDescriptor &) = delete;

    // Gives it up; false when none was held.
    bool release();
    void retake();

private:
    int fd = -1;
};

// Whether a listening socket should reuse its address, so that a restarted server binds while old
// connections linger. Not on Windows, where that would let two servers share the port.
bool listenerReusesAddress();

} // namespace norva::server
