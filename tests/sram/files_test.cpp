// The file layer: what it reads, what it refuses, and the errno it reports.
#include "core/files/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

namespace files = src::files;

class FileLayer : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // made.
        char pattern[] = "/tmp/core_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so the file goes first. Tests should create
        // nothing but "data" here; where none was written, the failed unlink is ignored.
        unlink((directory_ + "/data").c_str());
        rmdir(directory_.c_str());
    }
    std::string directory_;
};

TEST_F(FileLayer, WritesAndReadsBackEveryByte) {
    const std::string path = directory_ + "/data";
    std::string data(3 << 20, '\0');  // more than one read block
    // Since 7 is odd, each run of 256 bytes holds every byte value once, zeros and line ends
    // included, so text handling or a stop at a zero byte would show.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    int error = 0;
    ASSERT_TRUE(files::write_file(path, data.data(), data.size(), error));
    std::string back;
    ASSERT_TRUE(files::read_file(path, back, error));
    EXPECT_EQ(back, data);
    std::size_t seen = 0;
    ASSERT_TRUE(files::read_blocks(path, [&](const std::uint8_t*, std::size_t n) { seen += n; }, error));
    EXPECT_EQ(seen, data.size());
    // A null pointer is accepted with a size of 0. `back` still holds the 3 MiB from before, so
    // finding it empty also shows that read_file replaces old content.
    ASSERT_TRUE(files::write_file(path, nullptr, 0, error));  // truncates
    ASSERT_TRUE(files::read_file(path, back, error));
    EXPECT_TRUE(back.empty());
}

TEST_F(FileLayer, ReportsWhyAFileCannotBeRead) {
    struct Case {
        std::string path;
        int error;
    };
    // /dev/zero opens and never ends, so it has to be refused by its file type, with the layer's
    // own code in place of an errno.
    for (const Case& c : {Case{directory_ + "/missing", ENOENT}, Case{directory_, EISDIR},
                          Case{"/dev/zero", files::k_not_regular_file}}) {
        std::string content;
        int error = 0;
        EXPECT_FALSE(files::read_file(c.path, content, error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    int error = 0;
    // The parent directory is absent, and writing does not create it.
    EXPECT_FALSE(files::write_file(directory_ + "/missing/data", "x", 1, error));
    EXPECT_EQ(error, ENOENT);
}

}  // namespace
