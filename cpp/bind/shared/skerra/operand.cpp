#include "bind/shared/skerra/operand.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace src::bind::skerra {

using src::skerra::Fault;
using src::skerra::FaultKind;
using src::skerra::Operand;

Operand operand_of(nb::handle value) {
    Operand o;
    PyObject* p = value.ptr();
    if (PyLong_CheckExact(p)) {
        o.fits = exact_int64(value, o.value);
        if (!o.fits) o.value = saturated_index(value);
        return o;
    }
    // The type's texts, made once per type and kept with the type.
    static std::unordered_map<PyObject*, std::pair<nb::object, std::string>> texts;
    auto known = texts.find(type_of(value).ptr());
    if (known == texts.end())
        known = texts.emplace(type_of(value).ptr(), std::make_pair(nb::borrow(type_of(value)), text_of(type_of(value)))).first;
    o.type_name = Py_TYPE(p)->tp_name;
    o.type_text = known->second.second.c_str();
    if (PyLong_Check(p) || PyIndex_Check(p)) {
        o.kind = Operand::Kind::integer;
        const nb::object index = checked(PyNumber_Index(p));
        o.fits = exact_int64(index, o.value);
        if (!o.fits) o.value = saturated_index(index);
    } else if (PyFloat_Check(p)) {
        o.kind = Operand::Kind::real;
        o.real = PyFloat_AS_DOUBLE(p);
        const double whole = std::trunc(o.real);
        o.value = std::isnan(whole) ? 0
                  : whole >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                  : whole <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                                     : static_cast<std::int64_t>(whole);
    } else {
        o.kind = Operand::Kind::other;
    }
    return o;
}

void raise_fault(const Fault& fault) {
    const std::string& m = fault.message();
    switch (fault.kind()) {
        case FaultKind::type_error: raise(PyExc_TypeError, m);
        case FaultKind::value_error: raise(PyExc_ValueError, m);
        case FaultKind::key_error: raise(PyExc_KeyError, m);
        case FaultKind::index_error: raise(PyExc_IndexError, m);
        case FaultKind::attribute_error: raise(PyExc_AttributeError, m);
        case FaultKind::overflow_error: raise(PyExc_OverflowError, m);
        case FaultKind::assertion: raise_assertion(m);
        case FaultKind::type_assertion: raise_type_assertion(m);
        case FaultKind::struct_error: raise_struct_error(m.c_str());
    }
    raise(PyExc_RuntimeError, m);
}

void register_fault_translator() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const Fault& fault) {
            try {
                raise_fault(fault);
            } catch (nb::python_error& e) {
                e.restore();
            }
        }
    });
}

}  // namespace src::bind::skerra
