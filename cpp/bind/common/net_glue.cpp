/*
 * Maps the network core's failures to Python exceptions, gathers received packets into bytes
 * objects, and reads script arguments as ports, hosts, timeouts and sizes. One translator does the
 * mapping, both at a binding's edge and, through rethrow_as_host_error, inside a catch block. A
 * receive calls reserve for slots and keep for the ones it filled; take_list then hands the kept
 * objects to Python. kept_ and group_start_ carry the state between those calls.
 */
#include "bind/common/net_glue.hpp"

#include "bind/common/interpreter_exit.hpp"
#include "bind/common/toolkit.hpp"
#include "core/net/error.hpp"

#include <nanobind/stl/string.h>

#include <nanobind/nanobind.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <algorithm>
#include <mutex>

namespace src::bind {

namespace nb = nanobind;

namespace {

// PyErr_SetObject spreads a tuple into constructor arguments, so (code, text) becomes
// gaierror(code, text).
void set_socket_error(const char* name, nb::handle args) {
    nb::object type = nb::module_::import_("socket").attr(name);
    PyErr_SetObject(type.ptr(), args.ptr());
}

// A failure that matches no handler leaves through the rethrow, which lets nanobind try its other
// translators.
void translate(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const net::Closed&) {
        // The program closed it: say so rather than the bare "Bad file descriptor".
        PyErr_SetObject(PyExc_OSError, nb::make_tuple(EBADF, "the transport is closed").ptr());
    } catch (const net::OsError& e) {
        // PyErr_SetFromErrno reads errno and picks the subclass from it: ECONNREFUSED gives
        // ConnectionRefusedError.
        errno = e.code();
        PyErr_SetFromErrno(PyExc_OSError);
    } catch (const net::ResolveError& e) {
        set_socket_error("gaierror", nb::make_tuple(e.code(), e.what()));
    } catch (const net::TimedOut& e) {
        set_socket_error("timeout", nb::make_tuple(e.what()));
    }
}

}  // namespace

void register_net_errors() {
    static std::once_flag once;
    std::call_once(once, [] { register_translator(&translate); });
}

void rethrow_as_host_error() {
    // Needs an exception in flight. The empty handlers below only sort it: an unlisted type leaves
    // from this try unchanged.
    const std::exception_ptr failure = std::current_exception();
    try {
        std::rethrow_exception(failure);
    } catch (const net::OsError&) {
    } catch (const net::ResolveError&) {
    } catch (const net::TimedOut&) {
    }
    // Only the network core's failures get here: the others left above.
    translate(failure);
    // Picks up the error that translate has just left pending.
    throw nb::python_error();
}

BytesSink::BytesSink(std::size_t packet_size, std::size_t expected)
    : packet_size_(packet_size), expected_(expected == 0 ? 1 : expected) {}

BytesSink::~BytesSink() {
    for (PyObject* o : objects_) Py_DECREF(o);
}

// May grant fewer slots than wanted, and none once the expected number is kept. With expected 300
// and want 64, the first call allocates 256 objects; at 200 kept only 56 are free, so the last 44
// are added and 64 are granted.
std::size_t BytesSink::reserve(std::size_t want, std::uint8_t** slots) {
    constexpr std::size_t k_group = 256;
    group_start_ = kept_;
    const std::size_t free = objects_.size() - kept_;
    if (free < want) {
        const std::size_t room_left = expected_ - objects_.size();
        const std::size_t more = std::min(room_left, std::max(want - free, k_group));
        GilTaken gil;  // a receive's thread: it parks once Python is closed to it
        // Room is made first, so that push_back cannot throw and leak a packet just created.
        objects_.reserve(objects_.size() + more);
        for (std::size_t i = 0; i < more; ++i) {
            PyObject* packet = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(packet_size_));
            if (packet == nullptr) throw nb::python_error();
            objects_.push_back(packet);
        }
    }
    const std::size_t granted = std::min(want, objects_.size() - kept_);
    for (std::size_t i = 0; i < granted; ++i)
        slots[i] = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(objects_[kept_ + i]));
    return granted;
}

// Indices must come in ascending order within a group. With group_start_ 4, keep(0) leaves object
// 4 in place and keep(2) swaps objects 5 and 6: the kept ones stay contiguous and the skipped one
// is free for the next reserve.
void BytesSink::keep(std::size_t index) {
    std::swap(objects_[kept_], objects_[group_start_ + index]);
    ++kept_;
}

nb::object BytesSink::take_list() {
    nb::object list = checked(PyList_New(static_cast<Py_ssize_t>(kept_)));
    for (std::size_t i = 0; i < kept_; ++i) PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), objects_[i]);
    // The list has taken over these references, so they must leave the vector or the destructor
    // would release them again. Free objects stay for later use.
    objects_.erase(objects_.begin(), objects_.begin() + static_cast<std::ptrdiff_t>(kept_));
    kept_ = group_start_ = 0;
    return list;
}

void log_strangers(nb::handle logger, const net::Strangers& strangers, const std::string& peer) {
    if (strangers.count == 0) return;
    const nb::object held = nb::borrow(logger);
    nb::object debug = held.attr("debug");
    for (const net::Endpoint& sender : strangers.first)
        debug(nb::str(("Dropped a datagram from " + sender.text() + ", which is not the board " + peer).c_str()));
    // With a count of 10 and 3 senders kept, three lines name a sender and this one reports 7
    // more.
    if (strangers.count > strangers.first.size())
        debug(nb::str(("Dropped " + std::to_string(strangers.count - strangers.first.size()) +
                       " more datagrams from senders other than the board " + peer).c_str()));
}

std::uint16_t port_number(nb::handle value, const char* call) {
    const nb::object held = nb::borrow(value);
    // Converts as int() does, so "80" and 80.9 both give 80. The conversion may run script code,
    // hence the held reference.
    nb::object number = checked(PyNumber_Long(value.ptr()));
    const auto port = index_value(number);
    if (!port || *port < 0 || *port > 65535) raise(PyExc_OverflowError, std::string(call) + "(): port must be 0-65535.");
    return static_cast<std::uint16_t>(*port);
}

std::string host_text(nb::handle value) {
    if (!PyUnicode_Check(value.ptr())) raise_type_error(std::string("host must be str, not ") + class_name(value));
    return nb::cast<std::string>(value);
}

double seconds(nb::handle value) {
    const double s = float_value(value);
    // NaN compares false with 0 and needs its own test. Infinity passes.
    if (std::isnan(s) || s < 0) raise_value_error("timeout must be non-negative");
    return s;
}

std::size_t byte_count(nb::handle value, const char* name) {
    const auto n = index_value(value);
    // No value means outside int64 in either direction, so this comes before the sign test.
    if (!n) raise(PyExc_OverflowError, std::string(name) + " is too large");
    if (*n < 0) raise_value_error(std::string(name) + " must not be negative");
    return static_cast<std::size_t>(*n);
}

}  // namespace src::bind
