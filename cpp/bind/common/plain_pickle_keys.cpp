// The bounds on the keys of the dicts a reply builds (KeyGuard in plain_pickle_parts.hpp).
#include "bind/common/plain_pickle_parts.hpp"

#include "bind/common/toolkit.hpp"

#include <algorithm>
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

}  // namespace

std::size_t KeyGuard::SlotHash::operator()(const Slot& slot) const noexcept {
    static const std::uint64_t secret = process_secret();
    return static_cast<std::size_t>(
        mixed(mixed(static_cast<std::uint64_t>(slot.hash) ^ secret) ^ reinterpret_cast<std::uintptr_t>(slot.dict)));
}

KeyGuard::KeyGuard(std::size_t reply_size)
    : steps_left_(k_steps_free + k_steps_per_byte * static_cast<std::uint64_t>(reply_size)) {}

void KeyGuard::charge(std::uint64_t steps) {
    if (steps > steps_left_)
        refuse_size("hashing and comparing its dict keys would take more than " + std::to_string(k_steps_per_byte) +
                    " steps for every byte of it");
    steps_left_ -= steps;
}

// What hashing `key` once costs: an int of many digits hashes each of them, a tuple each item (a
// tuple keeps no hash of its own, so one shared by many keys is hashed for each of them).
KeyGuard::Cost KeyGuard::cost_of(nb::handle key, int depth, Reading& reading) {
    PyObject* p = key.ptr();
    if (PyLong_CheckExact(p)) {
        if (small_int(key)) return Cost{1, 0};
        const std::optional<long long> bits = small_int(key.attr("bit_length")());
        return Cost{1 + static_cast<std::uint64_t>(bits.value_or(0)) / 64, 0};
    }
    if (!PyTuple_CheckExact(p)) return Cost{1, 0};
    if (const auto found = tuples_.find(p); found != tuples_.end()) return found->second.cost;
    reading.step();
    if (depth >= k_key_depth) refuse("a dict key of tuples nested more than " + std::to_string(k_key_depth) + " deep");
    const auto items = nb::borrow<nb::tuple>(key);
    Cost cost{1 + items.size(), 1};
    for (nb::handle item : items) {
        const Cost inner = cost_of(item, depth + 1, reading);
        cost.steps = saturating_add(cost.steps, inner.steps);
        cost.height = std::max(cost.height, inner.height + 1);
    }
    // A tuple met again deeper down is looked up, not walked: its height is checked there.
    if (depth + cost.height > k_key_depth)
        refuse("a dict key of tuples nested more than " + std::to_string(k_key_depth) + " deep");
    tuples_.emplace(p, Counted{nb::borrow(key), cost});
    return cost;
}

void KeyGuard::admit(nb::handle dict, nb::handle key, Reading& reading) {
    const Cost cost = cost_of(key, 0, reading);
    charge(cost.steps);  // before the hash is taken
    const Py_hash_t hash = PyObject_Hash(key.ptr());
    if (hash == -1 && PyErr_Occurred()) refuse_pending("a dict key of type " + class_name(key) + ", which has no hash");
    if (dict.ptr() != last_dict_) {
        dicts_.emplace(dict.ptr(), nb::borrow(dict));
        last_dict_ = dict.ptr();
    }
    std::uint32_t& same = same_hash_[Slot{dict.ptr(), static_cast<std::int64_t>(hash)}];
    if (++same > k_same_hash_keys)
        refuse("a dict of more than " + std::to_string(k_same_hash_keys) +
               " keys of one hash (keys chosen to collide)");
    // The dict hashes the key again, and compares it with the keys of its hash already there.
    charge(cost.steps < UINT64_MAX / (same + 1) ? cost.steps * (same + 1) : UINT64_MAX);
}

}  // namespace src::bind::plain
