#include "tests/support/TestFiles.h"

#include <fstream>
#include <iterator>

namespace gw::test {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, mode);
}

void replaceFile(const fs::path& path, const std::string& bytes, fs::perms mode) {
    const fs::path beside = path.string() + ".tmp";
    writeFile(beside, bytes, mode);
    fs::rename(beside, path);
}

}  // namespace gw::test
