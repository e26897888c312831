// numpy arrays that C++ fills: a result that numpy makes (numpy.empty, numpy.empty_like) comes from
// a function looked up at call time, which a script may have replaced; the count written into it is
// ours. So the array's own size is checked against that count before its memory is handed out, and
// the memory must be the array's own.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "bind/common/objects.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstddef>
#include <string>
#include <utility>

namespace src::bind {

namespace nb = nanobind;

// TypeError unless `array` is a numpy array (a subclass too) whose exports are numpy's own. The
// export nanobind reads the address through is let go before the values are written, so the memory
// must live as long as the array the caller holds: an export that a script's class supplies (its
// own __dlpack__ or __buffer__) may hand out memory that goes with the export.
SRC_BIND_API void require_own_memory(nb::handle array);

// The first of `count` values to write into `array`, a C-contiguous numpy array of T that `array`
// keeps alive (the caller holds it); TypeError when it is none, ValueError when it holds another
// number of values.
template <class T>
T* values_to_fill(nb::handle array, std::size_t count) {
    require_own_memory(array);
    auto typed = nb::cast<nb::ndarray<T, nb::c_contig, nb::device::cpu>>(array);
    if (typed.size() != count)
        raise_value_error("the result array made by numpy holds " + std::to_string(typed.size()) + " values, not the " +
                          std::to_string(count) + " to be written (" + class_name(array) + ")");
    return typed.data();
}

// An nb::ndarray view that a call holds across script code (a comparison, a conversion, a logger,
// another waveform's override). nanobind lets go of a view by taking the GIL in a no-throw
// destructor; on the unwind of a thread that the interpreter ends while that script code runs, the
// take ends the thread a second time and the process aborts. A HeldView lets go only on a thread
// that holds the GIL; elsewhere (that unwind) the reference is left to the process's end.
template <class Array>
class HeldView {
public:
    HeldView() : array_() {}
    HeldView(Array array) noexcept : array_(std::move(array)) {}
    HeldView(HeldView&& other) noexcept : array_(std::move(other.array_)) {}
    HeldView& operator=(HeldView&& other) noexcept {
        array_ = std::move(other.array_);
        return *this;
    }
    ~HeldView() {
        if (holds_gil()) array_.~Array();
    }

    Array& operator*() noexcept { return array_; }
    const Array& operator*() const noexcept { return array_; }
    Array* operator->() noexcept { return &array_; }
    const Array* operator->() const noexcept { return &array_; }

private:
    union {
        Array array_;
    };
};

}  // namespace src::bind
