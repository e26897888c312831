// A script's value as the jump table's encoders and the compiler test it, and the refusals they
// report. The bindings hand their operands over in this form, so every test and its message
// exists once, in the core.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

namespace src::skerra {

// The host exception a refusal becomes.
enum class FaultKind {
    type_error,
    value_error,
    key_error,
    index_error,
    attribute_error,
    overflow_error,
    assertion,       // AssertionError(message)
    type_assertion,  // AssertionError(TypeError(message)), as a failing `assert isinstance(...)` raises
    struct_error,    // the host's packing error
};

class Fault : public std::exception {
public:
    Fault(FaultKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    FaultKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    FaultKind kind_;
    std::string message_;
};

[[noreturn]] inline void fail(FaultKind kind, std::string message) { throw Fault(kind, std::move(message)); }

// A value the script gave, as far as the tests need to know it.
struct Operand {
    enum class Kind : std::uint8_t {
        exact_int,  // the host's int
        integer,    // another integer (bool, a numpy integer: anything the host takes as an index)
        real,       // a float
        other,      // anything else, None included
    };
    std::int64_t value = 0;  // integers: the value, saturated to int64; real: truncated toward zero
    double real = 0.0;       // real: the value
    // Not exact_int: str(type(v)), e.g. "<class 'float'>", and the type's name; texts that outlive
    // the operand (the binding keeps them).
    const char* type_text = "";
    const char* type_name = "";
    Kind kind = Kind::exact_int;
    bool fits = true;        // an integer whose value lies in int64

    static Operand of(std::int64_t v) {
        Operand o;
        o.value = v;
        return o;
    }
    bool is_integer() const { return kind == Kind::exact_int || kind == Kind::integer; }
    bool is_none() const { return kind == Kind::other && std::strcmp(type_name, "NoneType") == 0; }
};

// `v op k` as the host compares numbers; TypeError for an operand that is no number.
enum class Comparison { lt, le, gt, ge, eq, ne };
bool compare(const Operand& v, Comparison op, std::int64_t k);

// `a + k` of an integer operand, saturated (a value beyond int64 stays beyond it); TypeError as the
// host's `+` raises for an operand that is no integer.
Operand add(const Operand& a, std::int64_t k);

}  // namespace src::skerra
