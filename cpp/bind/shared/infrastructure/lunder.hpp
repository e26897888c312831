// Lunder: the base of the frame transports (the RPC transport here; the capture and packet-socket
// transports in their own modules).
//
// Registered by src.infrastructure.lunder. A transport in another module derives in C++
// (class Pendrel : public Lunder), imports src.infrastructure.lunder in its init and binds with
// nb::class_<Pendrel, Lunder>(m, "Pendrel", src::bind::transport_slots<Pendrel>()) (the instance
// dict comes with the base).
// Its constructor runs Lunder's first, with the Python object being built, `dst`, `netif` and the
// keyword options unchanged.
//
// The attributes are plain, writable Python values (`transparency` is switched by the relay at any
// time); C++ transports read them through the helpers below at the moment they need them, or take
// one held (`logger.get()`) for as long as they use it.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/gc.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind {

namespace nb = nanobind;

class SRC_BIND_API Lunder {
public:
    // Stores dst and netif; looks the interface's own MAC address up (ValueError "网络设备状态异常"
    // when it has none); then src, transparency (False), timeout (option, default 3) and logger
    // (option, else the logger factory under the name of self's class).
    Lunder(nb::handle self, nb::handle dst, nb::handle netif, nb::dict options);
    virtual ~Lunder() = default;
    Lunder(const Lunder&) = delete;
    Lunder& operator=(const Lunder&) = delete;

    // Script state: a transport reads each at the moment it needs it, held for the use.
    ScriptSlot dst;
    ScriptSlot netif;
    ScriptSlot src;
    ScriptSlot transparency;
    ScriptSlot timeout;
    ScriptSlot logger;

    template <class F>
    void for_each_object(F&& visit) {
        visit(dst);
        visit(netif);
        visit(src);
        visit(transparency);
        visit(timeout);
        visit(logger);
    }

    // For C++ transports: the board MAC (`dst`) and own MAC (`src`) as raw bytes (TypeError when
    // a script put something else there), and the relay flag's truth.
    std::string board_mac() const;
    std::string own_mac() const;
    bool relay_mode() const;
};

// Slots for a class bound over Lunder: the cyclic collector sees what T holds.
template <class T>
auto transport_slots() {
    return nb::type_slots(gc_slots<T>());
}

}  // namespace src::bind
