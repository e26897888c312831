// The bounds on the keys of the dicts a reply builds (KeyGuard in plain_pickle_parts.hpp).
#include "bind/common/plain_pickle_parts.hpp"

#include "bind/common/toolkit.hpp"

#include <cstdlib>
#include <random>

namespace src::bind::plain {

namespace {

std::uint64_t mixed(std::uint64_t x) noexcept {  // a bijection that spreads every bit over all
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

std::uint64_t process_secret() {
    static const std::uint64_t secret = [] {
        std::random_device device;
        return (std::uint64_t(device()) << 32) ^ device();
    }();
    return secret;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// None, booleans and ints within the modulus of the host's hash, whose hashes are their own (but that
// -1 and -2 share): a dict holds at most two keys of one hash of these, so they need no count, and
// most dicts of numbers need no serial either.
bool hashes_apart(nb::handle key) {
    constexpr long long modulus = (1LL << (sizeof(Py_hash_t) == 8 ? 61 : 31)) - 1;
    if (key.is_none() || PyBool_Check(key.ptr())) return true;
    const std::optional<long long> value = small_int(key);
    return value && *value < modulus && *value > -modulus;
}

// Counters for every byte of the reply or more (a power of two), and never fewer than a page's worth.
std::size_t counters_for(std::size_t reply_size) {
    std::size_t counters = 4096;
    while (counters < reply_size && counters <= SIZE_MAX / 2) counters *= 2;
    return counters;
}

}  // namespace

KeyGuard::KeyGuard(std::size_t reply_size)
    : steps_left_(k_steps_free + k_steps_per_byte * static_cast<std::uint64_t>(reply_size)),
      counters_mask_(counters_for(reply_size) - 1) {}

void KeyGuard::charge(std::uint64_t steps) {
    if (steps > steps_left_)
        refuse_size("hashing and comparing its dict keys would take more than " + std::to_string(k_steps_per_byte) +
                    " steps for every byte of it");
    steps_left_ -= steps;
}

// Charges hashing `key` once, and returns the steps: an int of many digits hashes each of them, a
// tuple each item (a tuple keeps no hash of its own, so one shared by many keys is hashed for each of
// them). The walk charges as it goes, so it never does more work than the budget allows.
std::uint64_t KeyGuard::charge_hashing(nb::handle key, int depth, Reading& reading) {
    PyObject* p = key.ptr();
    std::uint64_t steps = 1;
    if (PyLong_CheckExact(p) && !small_int(key)) {
        const std::optional<long long> bits = small_int(key.attr("bit_length")());
        steps += static_cast<std::uint64_t>(bits.value_or(0)) / 64;
    }
    if (!PyTuple_CheckExact(p)) {
        charge(steps);
        return steps;
    }
    reading.step();
    if (depth >= k_key_depth) refuse("a dict key of tuples nested more than " + std::to_string(k_key_depth) + " deep");
    const auto items = static_cast<std::uint64_t>(PyTuple_GET_SIZE(p));
    steps += items;
    charge(steps);
    for (std::uint64_t i = 0; i < items; ++i)
        steps = saturating_add(
            steps, charge_hashing(PyTuple_GET_ITEM(p, static_cast<Py_ssize_t>(i)), depth + 1, reading));
    return steps;
}

std::uint8_t& KeyGuard::count_of(nb::handle dict, Py_hash_t hash) {
    if (!counters_) {
        void* zeroed = std::calloc(counters_mask_ + 1, 1);  // pages of zeros, each made where it is first used
        if (zeroed == nullptr) throw std::bad_alloc();
        counters_.reset(static_cast<std::uint8_t*>(zeroed));
    }
    static const std::uint64_t secret = process_secret();
    const auto [known, first_key] = serials_.try_emplace(dict.ptr(), serials_given_);
    if (first_key) ++serials_given_;
    const std::uint64_t serial = known->second;
    const std::uint64_t slot = mixed(mixed(static_cast<std::uint64_t>(hash) ^ secret) ^ serial);
    return counters_[slot & counters_mask_];
}

void KeyGuard::admit(nb::handle dict, nb::handle key, Reading& reading) {
    const std::uint64_t steps = charge_hashing(key, 0, reading);  // before the hash is taken
    if (hashes_apart(key)) {
        charge(2 * steps);
        return;
    }
    const Py_hash_t hash = PyObject_Hash(key.ptr());
    if (hash == -1 && PyErr_Occurred()) refuse_pending("a dict key of type " + class_name(key) + ", which has no hash");
    std::uint8_t& same = count_of(dict, hash);
    if (same < UINT8_MAX) ++same;
    if (same > k_same_hash_keys)
        refuse("a dict of more than " + std::to_string(k_same_hash_keys) +
               " keys of one hash (keys chosen to collide)");
    // The dict hashes the key again, and compares it with the keys of its hash already there.
    const std::uint64_t times = same + 1u;
    charge(steps < UINT64_MAX / times ? steps * times : UINT64_MAX);
}

}  // namespace src::bind::plain
