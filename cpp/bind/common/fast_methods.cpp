/*
 * Binds C functions as method descriptors and sorts a call's arguments into one slot per
 * parameter. Both matching functions drive the same placer: positional arguments go in on
 * construction, then each keyword, then finish checks for gaps. Slots receive borrowed pointers,
 * and a slot that gets no argument is left untouched. When an error is thrown, some slots may
 * already have been filled.
 */
#include "bind/common/fast_methods.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/objects.hpp"

#include <string>

namespace src::bind {

void add_fast_method(nb::handle cls, PyMethodDef* def) {
    nb::object descriptor = checked(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), def));
    nb::setattr(cls, def->ml_name, descriptor);
}

namespace {

// Places arguments into the slots of a fast method's parameters, with the host's TypeErrors.
class ArgumentPlacer {
public:
    ArgumentPlacer(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs, PyObject** out)
        : p_(parameters), out_(out) {
        // Checked before anything is marked, since given_ has room for k_most entries; together
        // with the next test it keeps every index below in bounds.
        if (p_.count > k_most) raise_type_error(function() + " has more parameters than a fast method takes");
        if (static_cast<std::size_t>(nargs) > p_.count)
            raise_type_error(function() + " takes at most " + std::to_string(p_.count) + " arguments (" +
                             std::to_string(nargs) + " given)");
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            out_[i] = args[i];
            given_[i] = true;
        }
    }
    void keyword(PyObject* name, PyObject* value) {
        std::size_t slot = 0;
        while (slot < p_.count && PyUnicode_CompareWithASCIIString(name, p_.names[slot]) != 0) ++slot;
        // The search ending at count means that no parameter has this name.
        if (slot == p_.count) raise_type_error(function() + " got an unexpected keyword argument '" + text_of(name) + "'");
        // Catches a parameter already filled by position or by an earlier keyword: with names a
        // and b, one positional argument and a keyword a, slot 0 is already marked.
        if (given_[slot]) raise_type_error(function() + " got multiple values for argument '" + text_of(name) + "'");
        out_[slot] = value;
        given_[slot] = true;
    }
    // Must run after the last keyword, as a required parameter may be given by name. Optional ones
    // are not looked at.
    void finish() const {
        for (std::size_t slot = 0; slot < p_.required; ++slot)
            if (!given_[slot]) raise_type_error(function() + " missing required argument '" + p_.names[slot] + "'");
    }

private:
    static constexpr std::size_t k_most = 8;
    const Parameters& p_;
    PyObject** out_;
    bool given_[k_most] = {};
    std::string function() const { return std::string(p_.function) + "()"; }
};

}  // namespace

void match_keywords(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out) {
    ArgumentPlacer placer(parameters, args, nargs, out);
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    // Keyword values follow the positional ones in args, in the order of kwnames: for f(1, b=2),
    // nargs is 1 and the value of b is args[1].
    for (Py_ssize_t k = 0; k < keywords; ++k) placer.keyword(PyTuple_GET_ITEM(kwnames, k), args[nargs + k]);
    placer.finish();
}

void match_keyword_dict(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs, nb::handle kwargs,
                        PyObject** out) {
    ArgumentPlacer placer(parameters, args, nargs, out);
    PyObject *name = nullptr, *value = nullptr;
    Py_ssize_t position = 0;
    // An invalid handle and None both count as no keywords; finish still runs then.
    if (kwargs.is_valid() && !kwargs.is_none())
        while (PyDict_Next(kwargs.ptr(), &position, &name, &value)) placer.keyword(name, value);
    placer.finish();
}

}  // namespace src::bind
