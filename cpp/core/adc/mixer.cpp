/*
 * Builds the demodulator's reference table and converts slot values to bytes. mixer_points returns
 * a double so that a caller can reject a negative or non-finite count before turning it into a
 * size. mixer_angles_finite then has to pass before mixer_table runs, because a NaN angle would
 * reach the integer casts.
 */
#include "core/adc/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

namespace src::adc {

double mixer_points(double window_len, double sampling_rate) noexcept {
    const double step = 1.0 / sampling_rate;
    return std::floor(window_len / step);
}

// Zero points are checked like one, since points - 1 would wrap around.
bool mixer_angles_finite(double frequency, double phase, double sampling_rate, std::size_t points) noexcept {
    // The angle grows with k, so the last point's angle decides, computed as mixer_table computes it.
    const double last = 2.0 * M_PI * frequency * static_cast<double>(points == 0 ? 0 : points - 1) *
                        (1.0 / sampling_rate);
    return std::isfinite(phase) && std::isfinite(last + phase);
}

MixerTable mixer_table(double frequency, double phase, double sampling_rate, std::size_t points) {
    const double step = 1.0 / sampling_rate;
    const double angular = 2.0 * M_PI * frequency;
    std::vector<std::complex<double>> reference(points);
    double largest = 0.0;
    for (std::size_t k = 0; k < points; ++k) {
        // The same order of operations as the reference computation, so the cut lands alike.
        const double angle = angular * static_cast<double>(k) * step + phase;
        reference[k] = {std::cos(angle), -std::sin(angle)};
        largest = std::max(largest, std::hypot(reference[k].real(), reference[k].imag()));
    }
    MixerTable table;
    table.i.resize(points);
    table.q.resize(points);
    for (std::size_t k = 0; k < points; ++k) {
        // An angle of π/3 gives i = trunc(63.5) = 63 and q = trunc(-109.98) = -109. If rounding
        // leaves largest just above 1, a real part of 1 becomes 126.
        table.i[k] = static_cast<std::int64_t>(std::trunc(k_mixer_scale * (reference[k].real() / largest)));
        table.q[k] = static_cast<std::int64_t>(std::trunc(k_mixer_scale * (reference[k].imag() / largest)));
    }
    return table;
}

// The test precedes the cut, so 127.5 is refused although it would truncate to 127.
std::size_t first_value_outside_byte(const double* values, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; ++k)
        if (!(values[k] >= -128.0 && values[k] <= 127.0)) return k;  // NaN fails both tests
    return static_cast<std::size_t>(-1);
}

std::string slot_bytes(const double* values, std::size_t count, std::size_t limit) {
    std::string out(std::min(count, limit), '\0');
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<char>(static_cast<std::int8_t>(std::trunc(values[k])));
    return out;
}

}  // namespace src::adc
