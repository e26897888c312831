// The replay's picture of an SRAM data file: eight signed samples per address.
//
// The data file holds the waveform memory from the first address behind the 512 reserved samples
// (address 64 at eight samples per address), so the reserved addresses 0 to 63 read as zeros.
// Rows are always 16 bytes (eight little-endian int16 samples), whatever layout the file was
// written with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace src::simulator {

constexpr int k_samples_per_address = 8;
constexpr int k_bytes_per_address = 16;
constexpr std::int64_t k_reserved_addresses = 64;

class SampleTable {
public:
    SampleTable() = default;
    // Rows from the bytes of a data file. A last block shorter than 16 bytes still makes a row:
    // each whole byte pair is a sample, a lone last byte is a signed 8-bit sample, the rest is 0.
    static SampleTable from_bytes(const std::uint8_t* data, std::size_t size);
    // The same from a file; false with errno in `error_number` when it cannot be read.
    static bool from_file(const std::string& path, SampleTable& out, int& error_number);

    // Number of rows, the 64 reserved ones included.
    std::int64_t rows() const { return k_reserved_addresses + static_cast<std::int64_t>(samples_.size() / k_samples_per_address); }
    // The eight samples of `address`; zeros for the reserved rows and beyond the last row.
    const std::int16_t* row(std::int64_t address) const {
        if (address < k_reserved_addresses || address >= rows()) return k_zero_row;
        return samples_.data() + (address - k_reserved_addresses) * k_samples_per_address;
    }

private:
    static const std::int16_t k_zero_row[k_samples_per_address];
    std::vector<std::int16_t> samples_;  // rows 64 and on, row-major
};

}  // namespace src::simulator
