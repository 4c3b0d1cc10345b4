#include "stores/MacModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <unordered_map>

#include <unicode/utf8.h>

#include "stores/PrivateFile.h"

namespace gw {

namespace {

constexpr std::array<MacModel::Entry, 72> table = {{
    {"Mac13,1", "Mac Studio (2022)"},
    {"Mac13,2", "Mac Studio (2022)"},
    {"Mac14,2", "MacBook Air (M2, 2022)"},
    {"Mac14,3", "Mac mini (2023)"},
    {"Mac14,5", "MacBook Pro (14-inch, 2023)"},
    {"Mac14,6", "MacBook Pro (16-inch, 2023)"},
    {"Mac14,7", "MacBook Pro (13-inch, M2, 2022)"},
    {"Mac14,8", "Mac Pro (2023) or Mac Pro (Rack, 2023)"},
    {"Mac14,9", "MacBook Pro (14-inch, 2023)"},
    {"Mac14,10", "MacBook Pro (16-inch, 2023)"},
    {"Mac14,12", "Mac mini (2023)"},
    {"Mac14,13", "Mac Studio (2023)"},
    {"Mac14,14", "Mac Studio (2023)"},
    {"Mac14,15", "MacBook Air (15-inch, M2, 2023)"},
    {"Mac15,3", "MacBook Pro (14-inch, M3, Nov 2023)"},
    {"Mac15,4", "iMac (24-inch, 2023, Two ports)"},
    {"Mac15,5", "iMac (24-inch, 2023, Four ports)"},
    {"Mac15,6", "MacBook Pro (14-inch, M3 Pro or M3 Max, Nov 2023)"},
    {"Mac15,7", "MacBook Pro (16-inch, Nov 2023)"},
    {"Mac15,8", "MacBook Pro (14-inch, M3 Pro or M3 Max, Nov 2023)"},
    {"Mac15,9", "MacBook Pro (16-inch, Nov 2023)"},
    {"Mac15,10", "MacBook Pro (14-inch, M3 Pro or M3 Max, Nov 2023)"},
    {"Mac15,11", "MacBook Pro (16-inch, Nov 2023)"},
    {"Mac15,12", "MacBook Air (13-inch, M3, 2024)"},
    {"Mac15,13", "MacBook Air (15-inch, M3, 2024)"},
    {"Mac15,14", "Mac Studio (2025)"},
    {"Mac16,1", "MacBook Pro (14-inch, M4, 2024)"},
    {"Mac16,2", "iMac (24-inch, 2024, Two ports)"},
    {"Mac16,3", "iMac (24-inch, 2024, Four ports)"},
    {"Mac16,5", "MacBook Pro (16-inch, 2024)"},
    {"Mac16,6", "MacBook Pro (14-inch, M4 Pro or M4 Max, 2024)"},
    {"Mac16,7", "MacBook Pro (16-inch, 2024)"},
    {"Mac16,8", "MacBook Pro (14-inch, M4 Pro or M4 Max, 2024)"},
    {"Mac16,9", "Mac Studio (2025)"},
    {"Mac16,10", "Mac mini (2024)"},
    {"Mac16,11", "Mac mini (2024)"},
    {"Mac16,12", "MacBook Air (13-inch, M4, 2025)"},
    {"Mac16,13", "MacBook Air (15-inch, M4, 2025)"},
    {"Mac17,2", "MacBook Pro (14-inch, M5)"},
    {"Mac17,3", "MacBook Air (13-inch, M5)"},
    {"Mac17,4", "MacBook Air (15-inch, M5)"},
    {"Mac17,6", "MacBook Pro (16-inch, M5 Pro or M5 Max)"},
    {"Mac17,7", "MacBook Pro (14-inch, M5 Pro or M5 Max)"},
    {"Mac17,8", "MacBook Pro (16-inch, M5 Pro or M5 Max)"},
    {"Mac17,9", "MacBook Pro (14-inch, M5 Pro or M5 Max)"},
    {"MacBookAir8,1", "MacBook Air (Retina, 13-inch, 2018)"},
    {"MacBookAir8,2", "MacBook Air (Retina, 13-inch, 2019)"},
    {"MacBookAir9,1", "MacBook Air (Retina, 13-inch, 2020)"},
    {"MacBookAir10,1", "MacBook Air (M1, 2020)"},
    {"MacBookPro15,1", "MacBook Pro (15-inch, 2018) or MacBook Pro (15-inch, 2019)"},
    {"MacBookPro15,2", "MacBook Pro (13-inch, 2018, Four Thunderbolt 3 ports) or MacBook Pro (13-inch, 2019, Four Thunderbolt 3 ports)"},
    {"MacBookPro15,3", "MacBook Pro (15-inch, 2018) or MacBook Pro (15-inch, 2019)"},
    {"MacBookPro15,4", "MacBook Pro (13-inch, 2019, Two Thunderbolt 3 ports)"},
    {"MacBookPro16,1", "MacBook Pro (16-inch, 2019)"},
    {"MacBookPro16,2", "MacBook Pro (13-inch, 2020, Four Thunderbolt 3 ports)"},
    {"MacBookPro16,3", "MacBook Pro (13-inch, 2020, Two Thunderbolt 3 ports)"},
    {"MacBookPro16,4", "MacBook Pro (16-inch, 2019)"},
    {"MacBookPro17,1", "MacBook Pro (13-inch, M1, 2020)"},
    {"MacBookPro18,1", "MacBook Pro (16-inch, 2021)"},
    {"MacBookPro18,2", "MacBook Pro (16-inch, 2021)"},
    {"MacBookPro18,3", "MacBook Pro (14-inch, 2021)"},
    {"MacBookPro18,4", "MacBook Pro (14-inch, 2021)"},
    {"MacPro7,1", "Mac Pro (2019) or Mac Pro (Rack, 2019)"},
    {"Macmini8,1", "Mac mini (2018)"},
    {"Macmini9,1", "Mac mini (M1, 2020)"},
    {"iMac19,1", "iMac (Retina 5K, 27-inch, 2019)"},
    {"iMac19,2", "iMac (Retina 4K, 21.5-inch, 2019)"},
    {"iMac20,1", "iMac (Retina 5K, 27-inch, 2020)"},
    {"iMac20,2", "iMac (Retina 5K, 27-inch, 2020)"},
    {"iMac21,1", "iMac (24-inch, M1, 2021)"},
    {"iMac21,2", "iMac (24-inch, M1, 2021)"},
    {"iMacPro1,1", "iMac Pro (2017)"},
}};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Valid UTF-8 with no C0 or C1 control character and no DEL.
bool isPlainText(std::string_view text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
    }
    return true;
}

}  // namespace

std::span<const MacModel::Entry> MacModel::names() { return table; }

std::string MacModel::describe(std::string_view identifier) {
    static const auto* const index = [] {
        auto* map = new std::unordered_map<std::string_view, std::string_view>();
        for (const auto& [key, name] : table) map->emplace(key, name);
        return map;
    }();
    const auto found = index->find(identifier);
    if (found == index->end()) return std::string(identifier);
    std::string text(found->second);
    text += " [";
    text += identifier;
    text += "]";
    return text;
}

std::optional<std::string> MacModel::readIdentifier(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // sysfs reports a nominal size, so the bound is on what is read: one byte past it refuses.
    std::string bytes(maximumProductNameBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maximumProductNameBytes) return std::nullopt;
    std::string_view text(bytes.data(), filled);
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (text.empty() || !isPlainText(text)) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> MacModel::current() {
    const auto identifier = readIdentifier();
    if (!identifier) return std::nullopt;
    return describe(*identifier);
}

}  // namespace gw
