// Whole files read and written by tests: the files a program under test writes (its log, its
// history, what a fake browser was asked to open) and the ones a test prepares for it.
#pragma once

#include <filesystem>
#include <string>

namespace gw::test {

// The file's bytes; empty when it does not exist or cannot be read.
std::string readFile(const std::filesystem::path& path);

// Writes the file (its folders made first) and gives it `mode`.
void writeFile(const std::filesystem::path& path, const std::string& bytes,
               std::filesystem::perms mode = std::filesystem::perms(0644));

// Writes the file beside itself and renames it into place, so that a program watching it never
// reads it half written.
void replaceFile(const std::filesystem::path& path, const std::string& bytes,
                 std::filesystem::perms mode = std::filesystem::perms(0644));

}  // namespace gw::test
