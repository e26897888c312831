/*
 * Converts, orders and copies received payloads. The conversions share one block loop; the batch
 * conversion and the tail copy split their index range over the pool, where each index writes only
 * its own output, so no locking is needed. order_by_sequence runs on the calling thread, and its
 * result is the order that copy_tails takes.
 */
#include "core/adc/samples.hpp"

#include "core/adc/parallel.hpp"

#include <cstring>

namespace src::adc {

namespace {

// Below this much output a second thread costs more than it saves.
constexpr std::size_t k_bytes_per_worker = std::size_t(4) << 20;

// The loop the compiler vectorises: byte swap, sign, widen.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void convert_block(const std::uint8_t* __restrict src, std::size_t count, double* __restrict dst) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t raw;
        std::memcpy(&raw, src + 2 * i, 2);
        // The swap suits a little-endian host: bytes FF FE load as 0xFEFF, become 0xFFFE and
        // convert to -2.
        raw = static_cast<std::uint16_t>((raw << 8) | (raw >> 8));
        dst[i] = static_cast<double>(static_cast<std::int16_t>(raw));
    }
}

}  // namespace

void convert_be_i16(const std::uint8_t* src, std::size_t count, double* dst) noexcept {
    convert_block(src, count, dst);
}

void convert_batch(const PayloadView* payloads, std::size_t payload_count, std::size_t byte_offset,
                   std::size_t values_per_payload, std::size_t total_values, double* out) {
    if (values_per_payload == 0 || total_values == 0) return;
    // Rounds up to include a partly used payload: 10 values at 4 each use 3 payloads, the last
    // giving 2. Payloads beyond that are not read.
    const std::size_t used = std::min(payload_count, (total_values + values_per_payload - 1) / values_per_payload);
    const auto body = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t first = i * values_per_payload;
            const std::size_t count = std::min(values_per_payload, total_values - first);
            convert_block(payloads[i].data + byte_offset, count, out + first);
        }
    };
    parallel::for_ranges(used, worker_count(used, total_values * sizeof(double), k_bytes_per_worker), body);
}

// One table slot per possible number replaces a sort. Numbers 5, 7, 5 give the order {2, 1}, one
// duplicate and one missing (6). A batch that wraps from 65535 to 0 puts 0 first and reports 65534
// missing.
std::vector<std::size_t> order_by_sequence(const PayloadView* payloads, std::size_t payload_count,
                                           SequenceReport& report) {
    constexpr std::size_t k_numbers = 65536;
    constexpr std::size_t k_none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> latest(k_numbers, k_none);
    report = SequenceReport{};
    report.too_many = payload_count > k_numbers;
    for (std::size_t i = 0; i < payload_count; ++i) {
        std::size_t& slot = latest[sequence_number(payloads[i])];
        if (slot != k_none) ++report.duplicates;
        slot = i;
    }
    std::vector<std::size_t> order;
    order.reserve(std::min(payload_count, k_numbers));
    std::size_t lowest = k_numbers, highest = 0;
    for (std::size_t number = 0; number < k_numbers; ++number) {
        if (latest[number] == k_none) continue;
        order.push_back(latest[number]);
        lowest = std::min(lowest, number);
        highest = number;
    }
    // An empty batch skips this, as lowest would still be 65536.
    if (!order.empty()) report.missing = (highest - lowest + 1) - order.size();
    return order;
}

// Each ordered payload must hold at least src_offset bytes, or the unsigned subtraction wraps.
// Destinations follow the position in order, not the payload index, and must not overlap.
void copy_tails(const PayloadView* payloads, const std::vector<std::size_t>& order, std::size_t src_offset,
                std::uint8_t* const* destinations) {
    std::size_t bytes = 0;
    for (std::size_t i : order) bytes += payloads[i].size - src_offset;
    const auto body = [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const PayloadView& p = payloads[order[k]];
            std::memcpy(destinations[k], p.data + src_offset, p.size - src_offset);
        }
    };
    parallel::for_ranges(order.size(), worker_count(order.size(), bytes, k_bytes_per_worker), body);
}

}  // namespace src::adc
