// A signal with any number of listeners: what one part of the server tells the others ("a phone joined", "a
// file landed") without knowing who listens. Listeners are connected where the server is put together,
// before it runs; they are called in the order they were connected, on whatever thread emits (each says
// which). Connecting while another thread emits is not allowed.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace norva::server {

template <class... Args>
class Signal
{
public:
    using Listener = std::function<void(const Args &...)>;

    void connect(Listener listener) { listeners.push_back(std::move(listener)); }
    void operator()(const Args &...args) const
    {
        for (const auto &listener : listeners)
            listener(args...);
    }

private:
    std::vector<Listener> listeners;
};

} // namespace norva::server
