// Generator: the fixed-length command payload every board command builder derives from.
//
// `payload` is a Python bytearray of `pkt_len` zero bytes; every reset (construction, clear,
// getPayload) replaces it with a new one, so a reference kept by other code keeps the old bytes.
// Setters test the offset, then the value, then write; a failing setter writes nothing.
//
// Builders in other modules derive in C++ (class Quillet : public Generator) and are bound with
// the builder helper (bind/shared/infrastructure/builder.hpp) after importing
// src.infrastructure.generator, which registers this class.
#pragma once

#include "bind/common/toolkit.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>

namespace src::bind::infrastructure {

namespace nb = nanobind;

// The widths of the setters: one byte (setField), two, three, four (setWord) and eight.
enum class Width : int { field = 1, double_bytes = 2, three_bytes = 3, word = 4, long_long = 8 };

class SRC_BIND_API Generator {
public:
    // `options` are the builder's keyword options; `logger` is taken from them, else the logger
    // factory is called with name "Registry_Generator" and kwargs=options.
    Generator(nb::handle pkt_len, nb::handle options);
    virtual ~Generator() = default;
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;

    // Plain attributes, readable and writable from scripts.
    ScriptSlot pkt_len;
    ScriptSlot payload;
    ScriptSlot logger;

    // Replaces `payload` by a new bytearray of `pkt_len` zero bytes.
    void clear();
    // An immutable copy of the payload; then the builder is cleared through the object (so a
    // Python subclass's `clear`, or one set on the instance, is the one that runs).
    nb::bytes getPayload();
    // The same for the Python object `self` of this builder.
    nb::bytes take_payload(nb::handle self);

    // Script-facing setters: key is any index, value an exact int, exact bytes or a hex text.
    void setField(nb::handle key, nb::handle value);
    void setDoubleBytes(nb::handle key, nb::handle value, nb::handle byteorder);
    void setThreeBytes(nb::handle key, nb::handle value, nb::handle byteorder);
    void setWord(nb::handle key, nb::handle value, nb::handle byteorder);
    void setLongLong(nb::handle key, nb::handle value, nb::handle byteorder);

    // The same writes for derived builders, at an offset C++ knows: of a script's value (int, bytes
    // or hex text) or of an integer, with the same tests and errors.
    void put(std::int64_t key, Width width, nb::handle value, bool little = true);
    void put(std::int64_t key, Width width, std::int64_t value, bool little = true);

    // Writes raw bytes at `key` after testing that they lie inside the payload
    // (AssertionError "字段超出范围" otherwise). For builders that fill whole blocks.
    void write_bytes(std::int64_t key, const std::uint8_t* data, std::size_t size);

    // The Python objects this builder holds, for the cyclic garbage collector.
    template <class F>
    void for_each_object(F&& visit) {
        visit(pkt_len);
        visit(payload);
        visit(logger);
    }

    // The packet length as a number (pkt_len read now).
    std::int64_t length() const;

private:
    void write_field(std::int64_t key, const std::uint8_t* field, int width, bool little);
};

// Keeps Generator's own `clear`, just bound on `cls`, for the life of the process: getPayload tells
// it from a replacement (a Python subclass's, a script's patch of Generator.clear) by identity.
// Called once, by the module that binds Generator.
SRC_BIND_API void keep_native_clear(nb::handle cls);

// Slots every class bound over Generator passes (the builder helper does): the cyclic collector
// then sees the builder's references, so a builder in a reference cycle (a logger or callback that
// refers back to it) is freed.
inline auto builder_slots() { return nb::type_slots(gc_slots<Generator>()); }

// Leaves a builder's payload exactly as it found it unless commit() is called: a builder
// operation that fails part-way puts back the very bytearray it started with, with its bytes.
//
//     PayloadGuard guard(*this);
//     ... setters ...
//     guard.commit();
//     return getPayload();
class SRC_BIND_API PayloadGuard {
public:
    explicit PayloadGuard(Generator& builder);
    ~PayloadGuard();
    PayloadGuard(const PayloadGuard&) = delete;
    PayloadGuard& operator=(const PayloadGuard&) = delete;
    void commit() noexcept { committed_ = true; }

private:
    Generator& builder_;
    nb::object original_;
    std::string snapshot_;
    bool committed_ = false;
};

}  // namespace src::bind::infrastructure
