// Offline design of the AWG's correction filters from a measured step response.
//
// The step-response model is (A + B·e^(−t/tao))·step(t): A the settled level, B the part that
// decays with the time constant tao. The first-order IIR section (b0, b1, a1) runs
// y[n] = b0·x[n] + b1·x[n−1] + a1·y[n−1]; the hardware runs it with both delays eight samples long.
// Invalid input is refused with std::invalid_argument (position outside the record:
// std::out_of_range); no design is ever returned with a non-finite value in it.
#pragma once

#include "core/cancel/checkpoint.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace src::filter {

// The model at time x; 0 before the step (x < 0), A + B at the step.
double step_model(double x, double A, double B, double tao);
void step_model(const double* x, double* out, std::size_t n, double A, double B, double tao);

// Index of the time used as the fit's initial time constant: round(m / 2), halves to even.
std::size_t initial_time_index(std::size_t m);

// Refuses a time constant that is not a positive number (the model has no decay otherwise).
void require_positive_time_constant(double tao);
// Refuses fitted model parameters that are not finite or whose time constant is not positive.
void require_valid_fit(double A, double B, double tao);

struct IirSection {
    double b0;
    double b1;
    double a1;
};

// The section that undoes the modelled response at sample period Ts (bilinear transform of the
// inverse system, scaled to unit gain at zero frequency).
IirSection iir_correction(double A, double B, double tao, double Ts);

// The hardware's form of the section: delays of eight samples, so eight interleaved recursions.
constexpr std::size_t k_hardware_delay = 8;
void iir_hardware_filter(const IirSection& section, const double* x, double* y, std::size_t n);

// FIR taps (as many as the step has samples, summing to 1) that turn the measured response into
// a unit impulse at `impulse_position` in the least-squares sense, with `alpha` weighing a
// penalty on differences between neighbouring taps. A negative position counts from the end.
// The work grows with the cube of n (about 30 s for 4000 samples): `checkpoint` is stepped once per
// row of each pass over the n-by-n system, about n operations apart (its check may throw to abandon
// the design).
std::vector<double> fir_correction(const double* step, std::size_t n, double alpha, std::int64_t impulse_position,
                                   cancel::Checkpoint& checkpoint);

}  // namespace src::filter
