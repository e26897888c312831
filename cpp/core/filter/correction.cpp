#include "core/filter/correction.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace src::filter {

double step_model(double x, double A, double B, double tao) {
    // Before the step the model is 0 whatever the exponential does (it overflows for x < 0 and a
    // small tao, and infinity times a zero step would be NaN).
    if (x < 0) return 0.0;
    return A + B * std::exp(-x / tao);
}

void step_model(const double* x, double* out, std::size_t n, double A, double B, double tao) {
    for (std::size_t i = 0; i < n; ++i) out[i] = step_model(x[i], A, B, tao);
}

std::size_t initial_time_index(std::size_t m) {
    return static_cast<std::size_t>(std::nearbyint(static_cast<double>(m) * 0.5));
}

void require_positive_time_constant(double tao) {
    if (!(tao > 0) || !std::isfinite(tao)) throw std::invalid_argument("时间常数tao需为正数");
}

void require_valid_fit(double A, double B, double tao) {
    if (!std::isfinite(A) || !std::isfinite(B)) throw std::invalid_argument("拟合结果无效：A、B需为有限值");
    require_positive_time_constant(tao);
}

IirSection iir_correction(double A, double B, double tao, double Ts) {
    require_positive_time_constant(tao);
    const double lamda = (2 * A) * tao + (2 * B) * tao + A * Ts;
    if (lamda == 0) throw std::invalid_argument("IIR系数无解：2·A·tao + 2·B·tao + A·Ts 为0");
    IirSection section;
    section.a1 = ((2 * A) * tao + (2 * B) * tao - A * Ts) / lamda;
    section.b0 = ((2 * A) * tao + A * Ts) / lamda;
    section.b1 = ((-2 * A) * tao + A * Ts) / lamda;
    if (!std::isfinite(section.b0) || !std::isfinite(section.b1) || !std::isfinite(section.a1))
        throw std::invalid_argument("IIR系数计算结果无效：参数需为有限值");
    return section;
}

void iir_hardware_filter(const IirSection& s, const double* x, double* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const bool delayed = i >= k_hardware_delay;
        const double xn1 = delayed ? x[i - k_hardware_delay] : 0.0;
        const double yn1 = delayed ? y[i - k_hardware_delay] : 0.0;
        y[i] = (s.b0 * x[i] + s.b1 * xn1) + s.a1 * yn1;
    }
}

namespace {

// Row-major square matrix.
struct Square {
    explicit Square(std::size_t order) : n(order), a(order * order, 0.0) {}
    double& operator()(std::size_t i, std::size_t j) { return a[i * n + j]; }
    std::size_t n;
    std::vector<double> a;
};

// Solves m·x = rhs by Gaussian elimination with partial pivoting; m and rhs are consumed.
std::vector<double> solve(Square& m, std::vector<double>& rhs, cancel::Checkpoint& checkpoint) {
    const std::size_t n = m.n;
    for (std::size_t col = 0; col < n; ++col) {
        checkpoint.step();
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::fabs(m(r, col)) > std::fabs(m(pivot, col))) pivot = r;
        if (m(pivot, col) == 0)
            throw std::invalid_argument("FIR方程奇异，无法求解：alpha为0时阶跃响应的前两个采样值需不同");
        if (pivot != col) {
            for (std::size_t c = 0; c < n; ++c) std::swap(m(col, c), m(pivot, c));
            std::swap(rhs[col], rhs[pivot]);
        }
        for (std::size_t r = col + 1; r < n; ++r) {
            checkpoint.step();
            const double f = m(r, col) / m(col, col);
            if (f == 0) continue;
            for (std::size_t c = col; c < n; ++c) m(r, c) -= f * m(col, c);
            rhs[r] -= f * rhs[col];
        }
    }
    std::vector<double> x(n);
    for (std::size_t k = n; k-- > 0;) {
        checkpoint.step();
        double sum = rhs[k];
        for (std::size_t c = k + 1; c < n; ++c) sum -= m(k, c) * x[c];
        x[k] = sum / m(k, k);
    }
    return x;
}

void require_finite(const std::vector<double>& taps) {
    for (double t : taps)
        if (!std::isfinite(t)) throw std::invalid_argument("FIR系数计算结果无效(非有限值)");
}

}  // namespace

std::vector<double> fir_correction(const double* step, std::size_t n, double alpha, std::int64_t impulse_position,
                                   cancel::Checkpoint& checkpoint) {
    if (n == 0) throw std::invalid_argument("阶跃响应数据为空");
    const auto size = static_cast<std::int64_t>(n);
    if (impulse_position < -size || impulse_position >= size)
        throw std::out_of_range("index " + std::to_string(impulse_position) + " is out of bounds for axis 0 with size " +
                                std::to_string(n));
    const auto position = static_cast<std::size_t>(impulse_position < 0 ? impulse_position + size : impulse_position);
    if (!(alpha >= 0) || !std::isfinite(alpha)) throw std::invalid_argument("正则化项权重alpha需为非负有限数");
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(step[i])) throw std::invalid_argument("阶跃响应数据需为有限值");

    // Measured impulse response: first differences, normalised to sum 1 (so neither the step's
    // height, sign nor baseline matters).
    std::vector<double> impulse(n, 0.0);
    double total = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        impulse[i] = step[i + 1] - step[i];
        total += impulse[i];
    }
    if (step[n - 1] == step[0] || total == 0)
        throw std::invalid_argument("阶跃响应无变化(首尾采样值相同)，无法归一化冲激响应");
    for (double& v : impulse) v /= total;

    // Normal equations of  min ‖H·h − y‖² + alpha·‖D·h‖²,  H the convolution matrix of the
    // impulse response, D the first-difference matrix, y the unit impulse at `position`.
    Square normal(n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = j; k < n; ++k) {
            checkpoint.step();
            double sum = 0.0;
            for (std::size_t i = k; i < n; ++i) sum += impulse[i - j] * impulse[i - k];
            normal(j, k) = sum;
            normal(k, j) = sum;
        }
    for (std::size_t i = 0; i + 1 < n; ++i) {  // D row i is e_i − e_(i+1)
        normal(i, i) += alpha;
        normal(i + 1, i + 1) += alpha;
        normal(i, i + 1) -= alpha;
        normal(i + 1, i) -= alpha;
    }
    std::vector<double> rhs(n, 0.0);  // Hᵀ·y: row `position` of H
    for (std::size_t j = 0; j <= position; ++j) rhs[j] = impulse[position - j];

    std::vector<double> taps = solve(normal, rhs, checkpoint);
    require_finite(taps);
    // Taps that cancel to a sum at rounding level have no meaningful scale: refuse them rather
    // than divide by the rounding error.
    double tap_sum = 0.0, magnitude = 0.0;
    for (double t : taps) {
        tap_sum += t;
        magnitude += std::fabs(t);
    }
    const double rounding = 64.0 * static_cast<double>(n) * std::numeric_limits<double>::epsilon() * magnitude;
    if (std::fabs(tap_sum) <= rounding) throw std::invalid_argument("FIR系数之和为0，无法归一化");
    for (double& t : taps) t /= tap_sum;
    require_finite(taps);
    return taps;
}

}  // namespace src::filter
