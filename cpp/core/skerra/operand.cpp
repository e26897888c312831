/*
 * Compares and adds operands by the host's number rules, working on values saturated to int64 with
 * fits telling whether they are exact. The range tests of the encoders go through compare, so a
 * refusal to order a non-number is raised here.
 */
#include "core/skerra/operand.hpp"

#include <limits>

namespace src::skerra {

namespace {

const char* symbol(Comparison op) {
    switch (op) {
        case Comparison::lt: return "<";
        case Comparison::le: return "<=";
        case Comparison::gt: return ">";
        case Comparison::ge: return ">=";
        case Comparison::eq: return "==";
        case Comparison::ne: return "!=";
    }
    return "";
}

template <class T, class U>
bool holds(Comparison op, T a, U b) {
    switch (op) {
        case Comparison::lt: return a < b;
        case Comparison::le: return a <= b;
        case Comparison::gt: return a > b;
        case Comparison::ge: return a >= b;
        case Comparison::eq: return a == b;
        case Comparison::ne: return a != b;
    }
    return false;
}

}  // namespace

bool compare(const Operand& v, Comparison op, std::int64_t k) {
    // A value of 2^70 is held as the int64 maximum and would seem equal to that k; comparing its
    // sign with 0 instead makes it greater.
    if (v.is_integer()) {
        // A value beyond int64 is saturated: it still compares right against every k used here.
        if (!v.fits && v.value == k) return holds(op, v.value > 0 ? 1 : -1, 0);
        return holds(op, v.value, k);
    }
    if (v.kind == Operand::Kind::real) return holds(op, v.real, static_cast<double>(k));  // NaN: only != holds
    // Equality with a non-number has an answer, while ordering it raises.
    if (op == Comparison::eq) return false;
    if (op == Comparison::ne) return true;
    fail(FaultKind::type_error,
         std::string("'") + symbol(op) + "' not supported between instances of '" + v.type_name + "' and 'int'");
}

Operand add(const Operand& a, std::int64_t k) {
    Operand sum = a;
    if (a.is_integer()) {
        // The sum of a bool and an int is an int, so the kind changes: True + 1 becomes an exact
        // 2.
        sum.kind = Operand::Kind::exact_int;
        std::int64_t result = 0;
        // A value already beyond int64 stays so whatever k is. On overflow both terms have the
        // same sign, so the sign of a picks the limit.
        if (!a.fits || __builtin_add_overflow(a.value, k, &result)) {
            sum.fits = false;
            sum.value = a.value < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        } else {
            sum.value = result;
        }
        // The texts describe the old type, and an exact int carries none.
        sum.type_text = sum.type_name = "";
        return sum;
    }
    if (a.kind == Operand::Kind::real) {
        sum.real = a.real + static_cast<double>(k);
        return sum;
    }
    fail(FaultKind::type_error, std::string("unsupported operand type(s) for +: '") + a.type_name + "' and 'int'");
}

}  // namespace src::skerra
