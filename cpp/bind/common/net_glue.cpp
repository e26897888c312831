#include "bind/common/net_glue.hpp"

#include "core/net/error.hpp"

#include <nanobind/nanobind.h>

#include <cerrno>
#include <exception>
#include <mutex>

namespace src::bind {

namespace nb = nanobind;

namespace {

void set_socket_error(const char* name, nb::handle args) {
    nb::object type = nb::module_::import_("socket").attr(name);
    PyErr_SetObject(type.ptr(), args.ptr());
}

void translate(const std::exception_ptr& failure, void*) {
    try {
        std::rethrow_exception(failure);
    } catch (const net::OsError& e) {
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
    std::call_once(once, [] { nb::register_exception_translator(&translate); });
}

net::Ticker signal_ticker() {
    return net::Ticker([] {
        nb::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) throw nb::python_error();
    });
}

}  // namespace src::bind
