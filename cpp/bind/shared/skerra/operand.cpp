/*
 * Turns a Python value into the plain operand the core works on, and a core refusal into a Python
 * exception. operand_of sorts values into integers, floats and the rest, and clamps what does not
 * fit 64 bits; for integers a flag tells whether the value fitted. The type's texts come from a
 * cache shared by all calls.
 */
#include "bind/shared/skerra/operand.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace src::bind::skerra {

using src::skerra::Fault;
using src::skerra::FaultKind;
using src::skerra::Operand;

namespace {

// The texts of a type that an operand of it points to: made once per type and kept with the type.
struct TypeTexts {
    nb::object type;
    std::string text;  // str(type(v))
    std::string name;  // the class name as the host's messages show it
};

const TypeTexts& texts_of(nb::handle value) {
    // Each entry holds a reference to its type, so the address used as key cannot pass to another
    // type. Map nodes never move, so the c_str pointers handed to operands outlive a rehash.
    static std::unordered_map<const void*, TypeTexts> made;
    const nb::handle type = type_of(value);
    auto known = made.find(type.ptr());
    if (known == made.end())
        known = made.emplace(type.ptr(), TypeTexts{nb::borrow(type), text_of(type), class_name(value)}).first;
    return known->second;
}

}  // namespace

Operand operand_of(nb::handle value) {
    Operand o;
    if (is_exact_int(value)) {
        o.fits = exact_int64(value, o.value);
        if (!o.fits) o.value = saturated_index(value);
        return o;
    }
    const TypeTexts& texts = texts_of(value);
    o.type_name = texts.name.c_str();
    o.type_text = texts.text.c_str();
    if (is_index(value)) {
        o.kind = Operand::Kind::integer;
        const auto exact = converted_index_value(value);
        o.fits = exact.has_value();
        o.value = exact ? *exact : saturated_index(value);
    } else if (nb::isinstance<nb::float_>(value)) {
        o.kind = Operand::Kind::real;
        o.real = float_value(value);
        const double whole = std::trunc(o.real);
        // Casting a double outside the 64-bit range is undefined, so the ends are clamped first:
        // 1e19 gives the maximum, -2.7 gives -2, NaN gives 0.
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
        case FaultKind::type_error: raise(Error::type, m);
        case FaultKind::value_error: raise(Error::value, m);
        case FaultKind::key_error: raise(Error::key, m);
        case FaultKind::index_error: raise(Error::index, m);
        case FaultKind::attribute_error: raise(Error::attribute, m);
        case FaultKind::overflow_error: raise(Error::overflow, m);
        case FaultKind::assertion: raise_assertion(m);
        case FaultKind::type_assertion: raise_type_assertion(m);
        case FaultKind::struct_error: raise_struct_error(m.c_str());
    }
    // A kind without a case above ends as a runtime error, so the function never returns.
    raise(Error::runtime, m);
}

}  // namespace src::bind::skerra
