/*
 * Converts waveform bytes into rows of eight signed samples, padding the last row with zeros so
 * that row() can point at eight samples for any stored address.
 */
#include "core/simulator/sample_table.hpp"
#include "core/files/files.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace src::simulator {

const std::int16_t SampleTable::k_zero_row[k_samples_per_address] = {};

SampleTable SampleTable::from_bytes(const std::uint8_t* data, std::size_t size) {
    SampleTable table;
    // Rounded up: 17 bytes make two rows, eight whole samples and a lone byte in slot 8.
    const std::size_t rows = (size + k_bytes_per_address - 1) / k_bytes_per_address;
    table.samples_.assign(rows * k_samples_per_address, 0);
    const std::size_t pairs = size / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        const auto low = static_cast<std::uint16_t>(data[2 * i]);
        const auto high = static_cast<std::uint16_t>(data[2 * i + 1]);
        table.samples_[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
    // Sign-extended, so 0xFF becomes -1; the rounding above guarantees that this slot exists.
    if (size % 2 != 0) table.samples_[pairs] = static_cast<std::int8_t>(data[size - 1]);
    return table;
}

bool SampleTable::from_file(const std::string& path, SampleTable& out, int& error_number) {
    std::string bytes;
    if (!files::read_file(path, bytes, error_number)) return false;
    out = from_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace src::simulator
