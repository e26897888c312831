// The SRAM image's layout rules: the blank behind a waveform and the marker of one address.
#include "core/sram/image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using src::sram::assemble_image;
using src::sram::blank_samples;
using src::sram::mark_address;
using src::sram::padded_length;
using src::sram::Piece;

// Waveform and blank together end on a whole granule of 32 samples.
TEST(BlankSamples, FillsToAWholeGranule) {
    struct Case {
        std::int64_t blank_length, wave_samples, expected;
    };
    for (const Case c : {Case{2, 0, 64}, Case{2, 10, 54}, Case{2, 32, 64}, Case{2, 33, 63}, Case{1, 100, 28},
                         Case{0, 5, -5}, Case{-1, 0, -32}}) {
        std::int64_t count = 0;
        ASSERT_TRUE(blank_samples(c.blank_length, c.wave_samples, count));
        EXPECT_EQ(count, c.expected) << c.blank_length << " granules behind " << c.wave_samples << " samples";
        if (c.expected > 0) {
            EXPECT_EQ((c.wave_samples + count) % 32, 0);
        }
    }
}

TEST(BlankSamples, RefusesACountBeyond64Bits) {
    std::int64_t count = 0;
    EXPECT_FALSE(blank_samples(std::numeric_limits<std::int64_t>::max() / 16, 0, count));
    EXPECT_FALSE(blank_samples(std::numeric_limits<std::int64_t>::min() / 16, 0, count));
}

// Two addresses of four samples (eight bytes each), the last one cut short.
TEST(MarkAddress, SetsBitZeroOfEverySampleOfOneAddress) {
    std::vector<std::uint8_t> image(14, 0xF0);
    ASSERT_TRUE(mark_address(image.data(), image.size(), 1, 8, true));
    const std::vector<std::uint8_t> expected = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0,
                                                0xF1, 0xF0, 0xF1, 0xF0, 0xF1, 0xF0};
    EXPECT_EQ(image, expected);
    ASSERT_TRUE(mark_address(image.data(), image.size(), 1, 8, false));
    EXPECT_EQ(image, std::vector<std::uint8_t>(14, 0xF0));
}

TEST(MarkAddress, RefusesAddressesOutsideTheImage) {
    std::vector<std::uint8_t> image(16, 0);
    for (std::int64_t offset : {std::int64_t(-1), std::int64_t(2), std::numeric_limits<std::int64_t>::max()})
        EXPECT_FALSE(mark_address(image.data(), image.size(), offset, 8, true)) << offset;
    EXPECT_FALSE(mark_address(image.data(), image.size(), 0, 0, true));  // no samples per address
    EXPECT_EQ(image, std::vector<std::uint8_t>(16, 0));
}

// A fragment takes whole addresses; a unit so large that the rounded length does not fit is refused.
TEST(PaddedLength, RoundsUpToWholeAddresses) {
    struct Case {
        std::size_t length, address_bytes, expected;
    };
    for (const Case c : {Case{0, 16, 0}, Case{1, 16, 16}, Case{16, 16, 16}, Case{17, 16, 32}, Case{5, 0, 5},
                         Case{3, std::size_t(1) << 63, std::size_t(1) << 63}}) {
        std::size_t padded = 0;
        ASSERT_TRUE(padded_length(c.length, c.address_bytes, padded));
        EXPECT_EQ(padded, c.expected) << c.length << " bytes in addresses of " << c.address_bytes;
    }
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    std::size_t padded = 0;
    EXPECT_FALSE(padded_length((std::size_t(1) << 63) + 1, std::size_t(1) << 63, padded));
    EXPECT_FALSE(padded_length(most - 3, 16, padded));
}

// A render source without values (a bytes source the caller could not read) gives zero samples,
// its padding included, rather than taking a sample index modulo zero.
TEST(AssembleImage, RenderSourceWithoutValuesIsZeros) {
    Piece empty;
    empty.length = 6;
    empty.padded = 8;
    const std::uint8_t copied[2] = {0x34, 0x12};
    Piece after;
    after.offset = 8;
    after.length = after.padded = 2;
    after.bytes = copied;
    std::vector<std::uint8_t> image(10, 0xAA);
    assemble_image({empty, after}, image.data(), image.size());
    EXPECT_EQ(image, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12}));
}

}  // namespace
