// The parts of the plain-data decoder (plain_pickle.hpp), for its own translation units only: the
// refusals, the arrays the machine keeps its stack and memo in, the reply being read, the globals a
// reply may name and what they make, the bounds on the keys of the dicts it builds, and the machine
// that reads its opcodes.
#pragma once

#include "bind/common/interrupt.hpp"
#include "core/cancel/checkpoint.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Hidden like nanobind's own namespace: nothing here leaves libsrc_bind.
namespace src::bind {
namespace __attribute__((visibility("hidden"))) plain {

namespace nb = nanobind;

// pickle.UnpicklingError, "reply refused, ...": for a value that is not plain data, for a reply that
// asks for more than it carries, and for a stream the unpickler could not read.
[[noreturn]] void refuse(const std::string& why);
[[noreturn]] void refuse_size(const std::string& why);
[[noreturn]] void refuse_stream(const std::string& why);

// The error `caught` of a step the reply made fail (a numpy call, a conversion, a hash) as the
// decoder's refusal of `what`, with the host's message and `caught` as its cause. Errors no reply
// causes pass unchanged: memory, Ctrl-C and whatever else is not an Exception.
[[noreturn]] void refuse_caught(nb::python_error& caught, const std::string& what);
// The same for the error pending after a raw call failed.
[[noreturn]] void refuse_pending(const std::string& what);
// The new reference of a raw call, or refuse_pending(what), where `what` is text or a function
// that makes it (the words of a refusal are made only for one).
template <class What>
nb::object made_or_refused(PyObject* made, What&& what) {
    if (made == nullptr) {
        if constexpr (std::is_invocable_v<What>)
            refuse_pending(what());
        else
            refuse_pending(what);
    }
    return nb::steal(made);
}
// Runs `step` (calls into numpy and the host), refusing what it raises as refuse_caught does.
template <class Step>
decltype(auto) refusing(const char* what, Step&& step) {
    try {
        return step();
    } catch (nb::python_error& caught) {
        refuse_caught(caught, what);
    }
}

// Text or bytes of the stream quoted in a message: cut short, and anything but printable ASCII
// escaped, so a refusal neither echoes a megabyte nor fails on bytes that are not UTF-8.
std::string shown(std::string_view text, std::size_t most = 40);

// The UTF-8 of `text` (exactly a str); nothing for text that has none (a lone surrogate).
std::optional<std::string_view> utf8_of(nb::handle text);
// The value of exactly an int that fits 64 bits; nothing for any other value.
std::optional<long long> small_int(nb::handle value);

// ---- arrays that grow as the host's unpickler grows its own ---------------------------------

// A growing array of plain items in memory of realloc: grown by an eighth at a time, as the host's
// unpickler grows its stack, and in place wherever the allocator can (a large block is remapped, not
// copied), so that a reply flooding the stack, the memo or the marks costs no more here than there.
template <class T>
class GrowingArray {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved by realloc");

public:
    GrowingArray() = default;
    ~GrowingArray() { std::free(items_); }
    GrowingArray(const GrowingArray&) = delete;
    GrowingArray& operator=(const GrowingArray&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    T& back() { return items_[size_ - 1]; }
    const T& back() const { return items_[size_ - 1]; }
    void push_back(T item) {
        if (size_ == capacity_) grow(size_ + 1);
        items_[size_++] = item;
    }
    void pop_back() { --size_; }
    // Grows to `count` items, the new ones `fill`; or forgets the items from `count` on.
    void resize(std::size_t count, T fill = T()) {
        if (count > capacity_) grow(count);
        for (std::size_t i = size_; i < count; ++i) items_[i] = fill;
        size_ = count;
    }

private:
    void grow(std::size_t least) {
        std::size_t capacity = capacity_ + capacity_ / 8 + 16;
        if (capacity < least) capacity = least;
        if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* moved = std::realloc(items_, capacity * sizeof(T));
        if (moved == nullptr) throw std::bad_alloc();
        items_ = static_cast<T*>(moved);
        capacity_ = capacity;
    }

    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// References owned in a GrowingArray (a slot may be empty): the machine's stack and memo.
class HeldObjects {
public:
    HeldObjects() = default;
    ~HeldObjects() { truncate(0); }
    HeldObjects(const HeldObjects&) = delete;
    HeldObjects& operator=(const HeldObjects&) = delete;

    std::size_t size() const { return items_.size(); }
    nb::handle operator[](std::size_t i) const { return items_[i]; }
    void push(nb::object value) { items_.push_back(value.release().ptr()); }
    nb::object take_back() {
        PyObject* last = items_.back();
        items_.pop_back();
        return nb::steal(last);
    }
    // Slot `i` holds `value` now; the slots up to it are made, empty.
    void set(std::size_t i, nb::object value) {
        if (i >= items_.size()) items_.resize(i + 1, nullptr);
        PyObject* old = items_[i];
        items_[i] = value.release().ptr();
        Py_XDECREF(old);
    }
    // The reference of slot `i`, handed to a container that steals it; forget_from() must follow.
    PyObject* handed_over(std::size_t i) const { return items_[i]; }
    void forget_from(std::size_t count) { items_.resize(count); }
    // Lets go of the references from `count` on, the last first. Each slot leaves the array before
    // its object is let go of, so the array is whole whatever that release runs.
    void truncate(std::size_t count) {
        while (items_.size() > count) {
            PyObject* last = items_.back();
            items_.pop_back();
            Py_XDECREF(last);
        }
    }

private:
    GrowingArray<PyObject*> items_;
};

// ---- the reply being read --------------------------------------------------------------------

// What stands in for numpy's and the host's own objects while a reply is read: the globals it names,
// the dtypes it makes (each made once its state is read), and the dtype that marks the arrays of
// numpy's array reconstructor until their state is read. The globals and the mark are held to the
// end of the read; the dtypes are not, so that one the reply drops is freed, with its metadata, when
// it is dropped. Once the machine has let go of its stack and memo, one that is still alive is part of
// the decoded value (plain_pickle_values.cpp: refuse_stand_ins_left).
struct StandIns {
    // A share of this for each dtype stand-in alive: its use count, less the reading's own.
    struct Census {};

    std::vector<nb::object> globals;  // one per global of the decoder's list, made at its first use
    std::shared_ptr<const Census> dtypes = std::make_shared<const Census>();
    nb::object awaiting_state;        // null until the first array reconstructor is called
};

class Reading;

// What the metadata dicts of a reply's dtypes reach, fixed once a dtype holds them.
//
// numpy keeps the metadata dict of a dtype itself, not a copy, and shares it with every array made of
// the dtype; and neither dtypes nor arrays are seen by the host's collector. A dtype whose metadata led
// back to it (through an array made of it, or its own stand-in) would be a cycle that nothing frees:
// after a refusal, after a value is dropped, and in pickle.loads too. So when a dtype takes its
// metadata, nothing the metadata reaches may be a stand-in or an array still waiting for its state,
// and no list or dict it reaches may change after: all it reaches was made before the dtype, and
// stays so, so no cycle passes through a dtype. (A pickler writes a dict whole before the state that
// holds it: only a dtype whose metadata holds an array of that very dtype is written otherwise.)
//
// The lists, dicts and tuples met are kept by address, not held, so what the reply drops is freed
// when dropped. The machine forgets an address as it makes a container there (a new one, where a
// fixed one was freed), so an address kept is always the container that was fixed: each is walked
// once, however many dtypes share it.
class FixedMetadata {
public:
    // Checks what `metadata` (a dict a dtype is about to take) reaches, and fixes it.
    void fix(nb::handle metadata, Reading& reading);
    // Whether `container` is one that the metadata of a dtype reaches.
    bool holds(nb::handle container) const { return !fixed_.empty() && fixed_.count(container.ptr()) != 0; }
    // `container` was just made by the machine.
    void forget(nb::handle container) {
        if (!fixed_.empty()) fixed_.erase(container.ptr());
    }

private:
    std::unordered_set<const PyObject*> fixed_;
};

// One reply being read: the bytes its reconstructors may still make, its stand-ins, what its dtypes'
// metadata reaches, and the checkpoint that lets Ctrl-C end the read. Every loop of the decoder steps
// it once per unit of work; a step may run a signal handler, so the loops hold every object they walk
// by a reference of their own.
class Reading {
public:
    explicit Reading(std::size_t reply_size);

    // Counts `bytes` made by a reconstructor (arrays, byte strings copied from the stream): each
    // copies data the stream carries, but the stream can hand the same data to them again and again
    // through its memo, so they may make at most twice the reply's size, and a little more.
    void spend(std::uint64_t bytes);
    void step() { checkpoint_.step(); }
    std::size_t reply_size() const { return reply_size_; }
    StandIns& stand_ins() { return stand_ins_; }
    FixedMetadata& fixed_metadata() { return fixed_metadata_; }
    // numpy, imported once for the reply: its checkers call it for every array and scalar.
    nb::handle numpy();

private:
    std::size_t reply_size_;
    std::uint64_t made_left_;
    StandIns stand_ins_;
    FixedMetadata fixed_metadata_;
    nb::object numpy_;
    cancel::Checkpoint checkpoint_;
};

// ---- globals and what they make (plain_pickle_values.cpp) -----------------------------------

// What GLOBAL and STACK_GLOBAL push for `module`.`name`: a stand-in that only the calls below take,
// or a refusal for any global outside the decoder's list.
nb::object find_global(std::string_view module, std::string_view name, Reading& reading);

enum class Call { reduce, construct };
// REDUCE (`callable`(*args)) and NEWOBJ (`callable`.__new__(callable, *args), for complex only),
// with checkers in place of the reconstructors the stream names.
nb::object call_global(nb::handle callable, nb::handle args, Call call, Reading& reading);
// BUILD: the state of a numpy dtype or array read from the stream.
void apply_state(nb::handle target, nb::handle state, Reading& reading);
// Whether `value` stands in for a global or a dtype, or is an array still waiting for its state.
bool is_stand_in(nb::handle value, Reading& reading);

// Once the machine has let go of everything it held: refuses the reply when the decoded value holds
// a stand-in (a global left uncalled, a dtype on its own, an array whose state never came).
void refuse_stand_ins_left(Reading& reading);
// Binds the stand-ins' classes on `m` (private names).
void bind_plain_values(nb::module_& m);

// ---- dict keys (plain_pickle_keys.cpp) ------------------------------------------------------

// What building the dicts of a reply may cost. Text and byte-string keys hash with the host's
// secret seed; every other key (numbers, tuples of them) has a hash the reply chooses, and keys of
// one hash make each insertion compare with every one before it, so a dict of them takes time that
// grows with the square of its keys. And hashing a tuple hashes each of its items again on every
// use, so a reply of kilobytes could name keys that take hours to hash. So a dict takes at most
// k_same_hash_keys keys of one hash (not counting None, booleans and the ints that hash as themselves,
// of which no more than two share a hash), keys nest at most k_key_depth tuples deep, and hashing and
// comparing the keys is charged to a budget that grows with the reply.
//
// The keys of one hash are counted per dict in one-byte counters, one for every byte of the reply
// or more, picked by a mix of the dict's serial, the hash and a secret of this process: the count
// costs a byte or two for every byte of the reply however many keys and dicts it makes, and is let
// go of at once. Keys of other hashes or dicts that fall on the same counter add to its count by
// chance; with at most one key for every two bytes of the reply a counter gathers half a key of them
// on average, so a dict of a few keys of one hash (as real data has them: -1 and -2 hash alike) never
// comes near the bound, and a reply cannot aim at a counter it does not know. A dict gets its serial
// at its first key, kept by its address; the dicts are not held, so one the reply drops is freed when
// dropped, and the machine forgets an address as it makes a container there.
class KeyGuard {
public:
    static constexpr std::uint32_t k_same_hash_keys = 32;
    static constexpr int k_key_depth = 100;
    static constexpr std::uint64_t k_steps_per_byte = 8;
    static constexpr std::uint64_t k_steps_free = 1u << 16;

    explicit KeyGuard(std::size_t reply_size);
    // Checks `key` (neither text nor bytes) before it is set in `dict`, a dict being built.
    void admit(nb::handle dict, nb::handle key, Reading& reading);
    // `container` was just made by the machine.
    void forget(nb::handle container) {
        if (!serials_.empty()) serials_.erase(container.ptr());
    }

private:
    struct FreeMemory {
        void operator()(std::uint8_t* counters) const noexcept { std::free(counters); }
    };

    std::uint64_t charge_hashing(nb::handle key, int depth, Reading& reading);
    void charge(std::uint64_t steps);
    std::uint8_t& count_of(nb::handle dict, Py_hash_t hash);

    std::uint64_t steps_left_;
    std::size_t counters_mask_;                              // the counters: a power of two
    std::unique_ptr<std::uint8_t[], FreeMemory> counters_;  // zeroed pages, made at the first key
    std::unordered_map<const PyObject*, std::uint64_t> serials_;  // of the dicts given keys, by address
    std::uint64_t serials_given_ = 0;
};

// ---- the opcodes (plain_pickle_machine.cpp) -------------------------------------------------

// The value the pickle stream `data` (already scanned by pickle_overreach, held by the caller)
// builds, read as the host's unpickler reads it; its stand-ins are left in `reading`.
nb::object read_opcodes(const std::uint8_t* data, std::size_t size, Reading& reading);

}  // namespace plain
}  // namespace src::bind
