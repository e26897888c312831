// Mixer tables of the ADC's demodulator: the complex reference of one readout window, scaled to the
// signed-byte range, and the bytes of a frequency slot as the board takes them.
//
// Plain C++ with no Python: the binding converts the arguments and wraps the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace src::adc {

// The largest magnitude of a table point after normalising, before the cut toward zero.
constexpr double k_mixer_scale = 127.0;

struct MixerTable {
    std::vector<std::int64_t> i, q;
};

// Points of a window: floor(window_len / (1 / sampling_rate)), computed in that order; negative or
// not finite when the arguments make no table (the caller judges).
double mixer_points(double window_len, double sampling_rate) noexcept;

// Whether every angle of a table of `points` points is a finite number (a frequency or phase that is
// not, or a product that overflows, gives no table).
bool mixer_angles_finite(double frequency, double phase, double sampling_rate, std::size_t points) noexcept;

// The table of `points` points: exp(-j(2π f k t + phase)) per point k (t = 1 / sampling_rate),
// normalised to the largest magnitude and cut toward zero after scaling by 127. Frequencies in GHz
// with times in ns. `points` must be at least 1.
MixerTable mixer_table(double frequency, double phase, double sampling_rate, std::size_t points);

// Where a value of a slot breaks the signed-byte range (or is not a number): its index, or npos.
std::size_t first_value_outside_byte(const double* values, std::size_t count) noexcept;

// The signed bytes of a slot's values (each already in -128..127), cut toward zero, at most `limit`.
std::string slot_bytes(const double* values, std::size_t count, std::size_t limit);

}  // namespace src::adc
