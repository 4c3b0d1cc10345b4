#include "stores/StoredObjectArray.h"

#include <exception>
#include <string>
#include <utility>

namespace gw {

namespace {

using nlohmann::json;

// Builds the array's first `keep` objects; everything past them is only checked and counted.
class Builder final : public nlohmann::json_sax<json> {
public:
    explicit Builder(std::size_t keep) : keep_(keep) {}

    StoredObjectArray result;

    bool finished() const { return sawTopLevel_ && depth_ == 0; }

    bool null() override { return scalar(json(nullptr)); }
    bool boolean(bool value) override { return scalar(json(value)); }
    bool number_integer(number_integer_t value) override { return scalar(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(json(value)); }
    bool string(string_t& value) override { return scalar(json(std::move(value))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool key(string_t& name) override {
        pendingKey_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // depth_ counts the open containers; the top-level array is depth 1, its elements depth 2.
    bool open(json container) {
        if (depth_ == 0) {
            if (sawTopLevel_ || !container.is_array()) return false;
            sawTopLevel_ = true;
            depth_ = 1;
            return true;
        }
        if (depth_ == 1) {
            if (!container.is_object()) return false;
            ++result.count;
            building_ = result.count <= keep_;
        }
        if (depth_ >= StoredObjectArray::kMaximumDepth) return false;
        ++depth_;
        if (!building_) return true;
        stack_.push_back(std::move(container));
        keys_.push_back(pendingKey_);
        return true;
    }

    bool close() {
        if (depth_ == 0) return false;
        --depth_;
        if (depth_ == 0 || !building_) return true;
        json done = std::move(stack_.back());
        stack_.pop_back();
        std::string name = std::move(keys_.back());
        keys_.pop_back();
        if (stack_.empty()) {
            result.objects.push_back(std::move(done));
        } else {
            attach(std::move(done), name);
        }
        return true;
    }

    bool scalar(json value) {
        if (depth_ <= 1) return false;  // a scalar at the top or as an element of the array
        if (building_) attach(std::move(value), pendingKey_);
        return true;
    }

    void attach(json value, const std::string& name) {
        json& parent = stack_.back();
        if (parent.is_object()) {
            parent[name] = std::move(value);
        } else {
            parent.push_back(std::move(value));
        }
    }

    std::size_t keep_;
    std::size_t depth_ = 0;
    bool sawTopLevel_ = false;
    bool building_ = false;
    std::vector<json> stack_;
    std::vector<std::string> keys_;
    std::string pendingKey_;
};

}  // namespace

std::optional<StoredObjectArray> StoredObjectArray::read(std::string_view text, std::size_t keep) {
    try {
        Builder builder(keep);
        const bool parsed = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                            /*strict=*/true);
        if (!parsed || !builder.finished()) return std::nullopt;
        return std::move(builder.result);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace gw
