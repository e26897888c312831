// The parts of the plain-data decoder (plain_pickle.hpp), for its own translation units only: the
// refusals, the reply being read, the globals a reply may name and what they make, the bounds on the
// keys of the dicts it builds, and the machine that reads its opcodes.
#pragma once

#include "bind/common/interrupt.hpp"
#include "core/cancel/checkpoint.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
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
// causes pass unchanged: memory, depth, Ctrl-C and whatever else is not an Exception.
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

// One reply being read: the bytes its reconstructors may still make, and the checkpoint that lets
// Ctrl-C end the read. Every loop of the decoder steps it once per unit of work; a step may run a
// signal handler, so the loops hold every object they walk by a reference of their own.
class Reading {
public:
    explicit Reading(std::size_t reply_size);

    // Counts `bytes` made by a reconstructor (arrays, byte strings copied from the stream): each
    // copies data the stream carries, but the stream can hand the same data to them again and again
    // through its memo, so they may make at most twice the reply's size, and a little more.
    void spend(std::uint64_t bytes);
    void step() { checkpoint_.step(); }
    std::size_t reply_size() const { return reply_size_; }

private:
    std::size_t reply_size_;
    std::uint64_t made_left_;
    cancel::Checkpoint checkpoint_;
};

// ---- globals and what they make (plain_pickle_values.cpp) -----------------------------------

// What GLOBAL and STACK_GLOBAL push for `module`.`name`: a stand-in that only the calls below take,
// or a refusal for any global outside the decoder's list.
nb::object find_global(std::string_view module, std::string_view name);

enum class Call { reduce, construct };
// REDUCE (`callable`(*args)) and NEWOBJ (`callable`.__new__(callable, *args), for complex only),
// with checkers in place of the reconstructors the stream names.
nb::object call_global(nb::handle callable, nb::handle args, Call call, Reading& reading);
// BUILD: the state of a numpy dtype or array read from the stream.
void apply_state(nb::handle target, nb::handle state, Reading& reading);

// What stands in the decoded value for `value`: the array a placeholder became, `value` itself for
// anything that is no stand-in of the decoder, a refusal for a stand-in left unfinished or uncalled.
nb::object finished(nb::handle value);
// A numeric numpy array or scalar (of exactly those classes).
bool is_numeric_numpy(nb::handle value);
// Binds the stand-ins' classes on `m` (private names).
void bind_plain_values(nb::module_& m);

// ---- dict keys (plain_pickle_keys.cpp) ------------------------------------------------------

// What building the dicts of a reply may cost. Text and byte-string keys hash with the host's
// secret seed; every other key (numbers, tuples of them) has a hash the reply chooses, and keys of
// one hash make each insertion compare with every one before it, so a dict of them takes time that
// grows with the square of its keys. And hashing a tuple hashes each of its items again on every
// use, so a reply of kilobytes could name keys that take hours to hash. So a dict takes at most
// k_same_hash_keys keys of one hash, keys nest at most k_key_depth tuples deep, and hashing and
// comparing the keys is charged to a budget that grows with the reply.
class KeyGuard {
public:
    static constexpr std::uint32_t k_same_hash_keys = 32;
    static constexpr int k_key_depth = 100;
    static constexpr std::uint64_t k_steps_per_byte = 8;
    static constexpr std::uint64_t k_steps_free = 1u << 16;

    explicit KeyGuard(std::size_t reply_size);
    // Checks `key` (neither text nor bytes) before it is set in `dict`, a dict being built.
    void admit(nb::handle dict, nb::handle key, Reading& reading);

private:
    struct Cost {
        std::uint64_t steps;  // items hashed to hash the key once
        int height;           // tuples nested in it, itself included
    };
    struct Slot {
        PyObject* dict;
        std::int64_t hash;
        bool operator==(const Slot& other) const { return dict == other.dict && hash == other.hash; }
    };
    // The slots' own table is keyed by hashes the reply chooses: mixed with a secret of this process.
    struct SlotHash {
        std::size_t operator()(const Slot& slot) const noexcept;
    };
    struct Counted {
        nb::object tuple;  // held, so no other tuple takes its address while it is counted
        Cost cost;
    };

    Cost cost_of(nb::handle key, int depth, Reading& reading);
    void charge(std::uint64_t steps);

    std::uint64_t steps_left_;
    std::unordered_map<Slot, std::uint32_t, SlotHash> same_hash_;
    std::unordered_map<PyObject*, nb::object> dicts_;  // held, for the same reason as the tuples
    std::unordered_map<PyObject*, Counted> tuples_;
    PyObject* last_dict_ = nullptr;
};

// ---- the opcodes (plain_pickle_machine.cpp) -------------------------------------------------

// The value the pickle stream `data` (already scanned by pickle_overreach, held by the caller)
// builds, read as the host's unpickler reads it; placeholders of numpy values are still in it.
nb::object read_opcodes(const std::uint8_t* data, std::size_t size, Reading& reading);

}  // namespace plain
}  // namespace src::bind
