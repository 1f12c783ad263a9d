#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace namecopy::testing_support {

// Paths as the batch takes them, UTF-8 text. (A plain std::string would be read
// in the ANSI code page on Windows.)
inline std::filesystem::path PathOf(const std::string& utf8) {
    return std::u8string(utf8.begin(), utf8.end());
}
inline std::string TextOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("namecopy-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(path_)) break;
        }
        // Readable by everyone, so a test that drops its privileges can still reach
        // it.
        std::filesystem::permissions(
            path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                       std::filesystem::perms::others_exec);
    }
    ~TempFolder() {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The full path of a name in this folder, as a string the batch takes.
    std::string operator/(const std::string& name) const { return TextOf(path_ / PathOf(name)); }
    // The folder text with its trailing separator, as a user would type it.
    std::string Text() const { return TextOf(path_ / ""); }

    std::string Write(const std::string& name, const std::string& content) const {
        const std::string full = *this / name;
        std::filesystem::create_directories(PathOf(full).parent_path());
        std::ofstream(PathOf(full), std::ios::binary) << content;
        return full;
    }
    std::string MakeFolder(const std::string& name) const {
        std::filesystem::create_directories(path_ / PathOf(name));
        return *this / name;
    }

    // Every entry, hidden ones included, sorted.
    std::vector<std::string> List(const std::string& name = {}) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_ / PathOf(name)))
            names.push_back(TextOf(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Bytes of every value, reproducible.
inline std::string SomeBytes(std::size_t size, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

}  // namespace namecopy::testing_support
