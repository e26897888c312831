/*
 * Calls the logger factory through the C API and reads its answer as a flag and a logger, under
 * the rules of Python's two-name unpacking. The factory is looked up as a module attribute, and
 * check_logger_pair then turns a false flag into a warning or an error.
 */
#include "bind/common/logging.hpp"

#include "bind/common/errors.hpp"

namespace src::bind {

namespace {
constexpr const char* k_factory_module = "src.infrastructure.ZelkLogHandlers";
}

nb::object module_logger_factory(const char* module_name) {
    return nb::module_::import_(module_name).attr("getLogger");
}

void bind_logger_factory(nb::module_& m) {
    m.attr("getLogger") = nb::module_::import_(k_factory_module).attr("getLogger");
}

LoggerPair call_logger_factory(nb::handle factory, nb::handle keywords) {
    nb::object args = nb::steal(PyTuple_New(0));
    nb::object answer = nb::steal(PyObject_Call(factory.ptr(), args.ptr(), keywords.ptr()));
    if (!answer.is_valid()) throw nb::python_error();

    nb::object iterator = nb::steal(PyObject_GetIter(answer.ptr()));
    if (!iterator.is_valid()) {
        // The error from PyObject_GetIter is dropped so that the message below can take its place.
        PyErr_Clear();
        raise(PyExc_TypeError, std::string("cannot unpack non-iterable ") + Py_TYPE(answer.ptr())->tp_name +
                                   " object");
    }
    nb::object items[2];
    for (int i = 0; i < 2; ++i) {
        items[i] = nb::steal(PyIter_Next(iterator.ptr()));
        if (!items[i].is_valid()) {
            // PyIter_Next returns null both at the end and on failure. A pending error is thrown
            // first, or the count message would hide it; an answer with one item reports "got 1".
            throw_if_error_set();
            raise(PyExc_ValueError,
                  "not enough values to unpack (expected 2, got " + std::to_string(i) + ")");
        }
    }
    // A third item is asked for just to prove there is none; null again may mean an error, hence
    // the check after it.
    nb::object extra = nb::steal(PyIter_Next(iterator.ptr()));
    if (extra.is_valid()) raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    throw_if_error_set();

    const int truth = PyObject_IsTrue(items[0].ptr());
    if (truth < 0) throw nb::python_error();
    return LoggerPair{truth == 1, items[1]};
}

void check_logger_pair(const LoggerPair& pair, const std::string& who) {
    if (pair.created) return;
    nb::object handlers = pair.logger.attr("handlers");
    const int present = PyObject_IsTrue(handlers.ptr());
    if (present < 0) throw nb::python_error();
    if (present)
        pair.logger.attr("warning")(nb::str(("Logger for " + who + " already exists").c_str()));
    else
        raise_value_error("Problem creating logger for " + who);
}

nb::object default_logger() { return nb::module_::import_(k_factory_module).attr("LOGGER"); }

}  // namespace src::bind
