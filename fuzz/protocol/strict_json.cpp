// Fuzz target for the Flight Check strict JSON reader and the wire value forms. Beyond not
// crashing (nothing may throw) it checks that the reader is never more lenient than nlohmann/json:
// what it accepts nlohmann accepts too, except a number beyond the range of a double, which the
// grammar deliberately takes and nlohmann refuses as an overflow. The key readers must agree with
// the decoded tree, and every decoded value is run through the value forms, so the sanitizer build
// watches their conversions (the integer form above all).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/FlightCheckWireForms.h"

namespace {

using nlohmann::json;
namespace Strict = gw::FlightCheckStrictJSON;
namespace Forms = gw::FlightCheckWireForms;

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "strict_json: %s for input of %zu bytes: ", what, input.size());
    std::fwrite(input.data(), 1, input.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// Only a number overflow may separate the strict reader's yes from nlohmann's no.
bool refusedOnlyForNumberOverflow(std::string_view input) {
    try {
        const json tree = json::parse(input.begin(), input.end());
        return false;
    } catch (const json::exception& error) {
        return std::string_view(error.what()).find("number overflow") != std::string_view::npos;
    } catch (...) {
    }
    return false;
}

void runForms(const json& value) {
    (void)Forms::boundedToken(&value);
    (void)Forms::boundedText(&value, 1024);
    (void)Forms::jsonBoolean(&value);
    (void)Forms::jsonInteger(&value);
    (void)Forms::hexDigestText(&value);
    if (const auto digest = Forms::digestText(&value); digest && digest->size() != 43) {
        fail("digest text not 43 characters", *digest);
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        (void)Forms::isLowercaseUUIDv4(text);
        (void)Forms::strictBase64URL(text);
    }
    if (value.is_structured()) {
        for (const auto& element : value) runForms(element);
    }
}

std::vector<std::string> sortedKeys(const json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;  // nlohmann keeps object keys sorted
}

void checkKeyOrders(std::string_view input, const json& tree) {
    const auto top = Strict::topLevelKeyOrder(input);
    if (top.has_value() != tree.is_object()) fail("topLevelKeyOrder disagrees with the tree's type", input);
    if (!top) return;
    auto sorted = *top;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != sortedKeys(tree)) fail("topLevelKeyOrder lists other keys than the tree", input);
    for (const auto& key : *top) {
        const auto inner = Strict::keyOrder(input, {key});
        const json& member = tree.at(key);
        if (inner.has_value() != member.is_object()) fail("keyOrder disagrees with the member's type", input);
        if (!inner) continue;
        auto innerSorted = *inner;
        std::sort(innerSorted.begin(), innerSorted.end());
        if (innerSorted != sortedKeys(member)) fail("keyOrder lists other keys than the member", input);
    }
}

void check(std::string_view input) {
    const bool valid = Strict::isValid(input);
    const auto top = Strict::topLevelKeyOrder(input);
    if (top && !valid) fail("topLevelKeyOrder answered for an invalid body", input);
    (void)Strict::keyOrder(input, {"a"});
    if (!valid) return;
    if (!json::accept(input.begin(), input.end())) {
        if (!refusedOnlyForNumberOverflow(input)) fail("valid for the strict reader, refused by nlohmann", input);
        return;
    }
    const json tree = json::parse(input.begin(), input.end(), nullptr, false);
    if (tree.is_discarded()) fail("accepted by nlohmann but not parsed", input);
    runForms(tree);
    checkKeyOrders(input, tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    // Random bytes rarely open a structure; also try them as a member and as an element.
    check("{\"k\":" + std::string(input) + "}");
    check("[" + std::string(input) + "]");
    return 0;
}
