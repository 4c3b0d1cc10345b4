// gw-unicode-tables CONFUSABLES CASEFOLDING DERIVEDCOREPROPERTIES OUTPUT.cpp
//
// Reads the Unicode confusables data, the case folding data and the derived core properties and
// writes the C++ definitions of the UnicodeSecurityData tables. The build depends on exactly one
// data set, so the tool refuses any file whose counts differ from the expected ones, and writes
// the output through a temporary file so that a failed run leaves nothing behind.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t expectedIgnorableRanges = 27;
constexpr std::size_t expectedConfusableSources = 6565;
constexpr std::size_t expectedConfusableTargets = 9350;
constexpr std::size_t expectedCaseFoldingSources = 1585;
constexpr std::size_t expectedCaseFoldingTargets = 1705;

struct Failure {
    std::string message;
};

struct Mapping {
    char32_t source;
    std::vector<char32_t> targets;
};

struct MappingTable {
    std::vector<char32_t> sources;
    std::vector<std::uint32_t> offsets;
    std::vector<char32_t> targets;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot open " + path};
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) throw Failure{"cannot read " + path};
    std::string text = out.str();
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);  // byte order mark
    return text;
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The data lines of a file: comments removed, fields split at ";" and trimmed.
std::vector<std::vector<std::string_view>> dataLines(std::string_view text) {
    std::vector<std::vector<std::string_view>> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        std::vector<std::string_view> fields;
        while (true) {
            const std::size_t semicolon = line.find(';');
            fields.push_back(trim(line.substr(0, semicolon)));
            if (semicolon == std::string_view::npos) break;
            line = line.substr(semicolon + 1);
        }
        if (!fields.empty() && fields.back().empty()) fields.pop_back();  // trailing ";"
        lines.push_back(std::move(fields));
    }
    return lines;
}

char32_t codePoint(std::string_view hex, bool scalarOnly) {
    if (hex.empty() || hex.size() > 6) throw Failure{"bad code point \"" + std::string(hex) + "\""};
    std::uint32_t value = 0;
    for (const char c : hex) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else throw Failure{"bad code point \"" + std::string(hex) + "\""};
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    if (value > 0x10FFFF || (scalarOnly && value >= 0xD800 && value <= 0xDFFF))
        throw Failure{"not a Unicode scalar value: " + std::string(hex)};
    return static_cast<char32_t>(value);
}

std::vector<char32_t> codePoints(std::string_view field) {
    std::vector<char32_t> values;
    while (true) {
        field = trim(field);
        if (field.empty()) break;
        const std::size_t space = field.find_first_of(" \t");
        values.push_back(codePoint(field.substr(0, space), true));
        if (space == std::string_view::npos) break;
        field = field.substr(space);
    }
    if (values.empty()) throw Failure{"empty mapping"};
    return values;
}

MappingTable makeTable(std::vector<Mapping> mappings, const char* what) {
    std::sort(mappings.begin(), mappings.end(),
              [](const Mapping& a, const Mapping& b) { return a.source < b.source; });
    MappingTable table;
    for (const Mapping& mapping : mappings) {
        if (!table.sources.empty() && table.sources.back() == mapping.source)
            throw Failure{std::string("duplicate source in ") + what};
        table.sources.push_back(mapping.source);
        table.offsets.push_back(static_cast<std::uint32_t>(table.targets.size()));
        table.targets.insert(table.targets.end(), mapping.targets.begin(), mapping.targets.end());
    }
    table.offsets.push_back(static_cast<std::uint32_t>(table.targets.size()));
    return table;
}

MappingTable confusables(const std::string& path) {
    std::vector<Mapping> mappings;
    const std::string text = readFile(path);
    for (const auto& fields : dataLines(text)) {
        if (fields.size() != 3) throw Failure{"confusables: a line without three fields"};
        mappings.push_back({codePoint(fields[0], true), codePoints(fields[1])});
    }
    return makeTable(std::move(mappings), "confusables");
}

MappingTable caseFolding(const std::string& path) {
    std::vector<Mapping> mappings;
    const std::string text = readFile(path);
    for (const auto& fields : dataLines(text)) {
        if (fields.size() != 3) throw Failure{"case folding: a line without three fields"};
        if (fields[1] != "C" && fields[1] != "F") continue;
        mappings.push_back({codePoint(fields[0], true), codePoints(fields[2])});
    }
    return makeTable(std::move(mappings), "case folding");
}

std::pair<std::vector<char32_t>, std::vector<char32_t>> ignorableRanges(const std::string& path) {
    std::vector<char32_t> starts, ends;
    const std::string text = readFile(path);
    for (const auto& fields : dataLines(text)) {
        if (fields.size() < 2 || fields[1] != "Default_Ignorable_Code_Point") continue;
        const std::string_view range = fields[0];
        const std::size_t dots = range.find("..");
        const char32_t first = codePoint(range.substr(0, dots), false);
        const char32_t last = dots == std::string_view::npos ? first : codePoint(range.substr(dots + 2), false);
        if (last < first || (!ends.empty() && first <= ends.back()))
            throw Failure{"default-ignorable ranges out of order"};
        starts.push_back(first);
        ends.push_back(last);
    }
    return {starts, ends};
}

void expectCount(const char* what, std::size_t actual, std::size_t expected) {
    if (actual != expected)
        throw Failure{std::string(what) + ": " + std::to_string(actual) + " entries, expected " +
                      std::to_string(expected) + " (wrong Unicode data version?)"};
}

template <typename T>
void writeArray(std::ostream& out, const char* type, const char* name, const std::vector<T>& values) {
    out << "constexpr " << type << " " << name << "[" << values.size() << "] = {";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i % 12 == 0) out << "\n   ";
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, " 0x%04X,", static_cast<unsigned>(values[i]));
        out << buffer;
    }
    out << "\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: gw-unicode-tables CONFUSABLES CASEFOLDING DERIVEDCOREPROPERTIES OUTPUT.cpp\n";
        return 2;
    }
    try {
        const MappingTable confusable = confusables(argv[1]);
        const MappingTable folding = caseFolding(argv[2]);
        const auto [starts, ends] = ignorableRanges(argv[3]);

        expectCount("default-ignorable ranges", starts.size(), expectedIgnorableRanges);
        expectCount("confusable sources", confusable.sources.size(), expectedConfusableSources);
        expectCount("confusable targets", confusable.targets.size(), expectedConfusableTargets);
        expectCount("case folding sources", folding.sources.size(), expectedCaseFoldingSources);
        expectCount("case folding targets", folding.targets.size(), expectedCaseFoldingTargets);
        expectCount("last confusable offset", confusable.offsets.back(), expectedConfusableTargets);
        expectCount("last case folding offset", folding.offsets.back(), expectedCaseFoldingTargets);

        const std::string output = argv[4];
        const std::string temporary = output + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) throw Failure{"cannot write " + temporary};
            out << "// Generated by gw-unicode-tables from the Unicode data files; do not edit.\n"
                   "#include \"engine/UnicodeSecurityData.h\"\n\n"
                   "namespace {\n\n";
            writeArray(out, "char32_t", "ignorableStarts", starts);
            writeArray(out, "char32_t", "ignorableEnds", ends);
            writeArray(out, "char32_t", "confusableSourceTable", confusable.sources);
            writeArray(out, "std::uint32_t", "confusableOffsetTable", confusable.offsets);
            writeArray(out, "char32_t", "confusableTargetTable", confusable.targets);
            writeArray(out, "char32_t", "caseFoldingSourceTable", folding.sources);
            writeArray(out, "std::uint32_t", "caseFoldingOffsetTable", folding.offsets);
            writeArray(out, "char32_t", "caseFoldingTargetTable", folding.targets);
            out << "}  // namespace\n\n"
                   "namespace gw {\n\n"
                   "constinit const std::span<const char32_t> UnicodeSecurityData::defaultIgnorableRangeStarts{ignorableStarts};\n"
                   "constinit const std::span<const char32_t> UnicodeSecurityData::defaultIgnorableRangeEnds{ignorableEnds};\n"
                   "constinit const std::span<const char32_t> UnicodeSecurityData::confusableSources{confusableSourceTable};\n"
                   "constinit const std::span<const std::uint32_t> UnicodeSecurityData::confusableTargetOffsets{confusableOffsetTable};\n"
                   "constinit const std::span<const char32_t> UnicodeSecurityData::confusableTargets{confusableTargetTable};\n"
                   "constinit const std::span<const char32_t> UnicodeSecurityData::caseFoldingSources{caseFoldingSourceTable};\n"
                   "constinit const std::span<const std::uint32_t> UnicodeSecurityData::caseFoldingTargetOffsets{caseFoldingOffsetTable};\n"
                   "constinit const std::span<const char32_t> UnicodeSecurityData::caseFoldingTargets{caseFoldingTargetTable};\n\n"
                   "}  // namespace gw\n";
            out.flush();
            if (!out) throw Failure{"cannot write " + temporary};
        }
        if (std::rename(temporary.c_str(), output.c_str()) != 0) {
            std::remove(temporary.c_str());
            throw Failure{"cannot move " + temporary + " into place"};
        }
    } catch (const Failure& failure) {
        std::cerr << "gw-unicode-tables: " << failure.message << "\n";
        return 1;
    }
    return 0;
}
