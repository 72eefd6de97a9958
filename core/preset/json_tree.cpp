/*
 * Parses strict JSON text into a value tree with a nesting limit and a record of repeated names.
 * parse_strict_json checks the text, then lets nlohmann's SAX parser drive TreeBuilder, whose
 * callbacks stop the parse by returning false. If the limit stopped it, depth_error scans the text
 * again to find the place.
 */
#include "core/preset/json_tree.h"

#include "core/json_text.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace vantrel::core::preset {

bool has_duplicate_keys(const JsonValue& object) {
    return object.is_object() && object.contains(std::string(DUPLICATE_KEY_MARKER));
}

// Leaves out the marker: {"a":1,"a":2} is stored as "a" plus the marker, size 2, and counts as 1.
size_t member_count(const JsonValue& object) {
    if (!object.is_object()) return 0;
    return object.size() - (has_duplicate_keys(object) ? 1 : 0);
}

namespace {

// Builds the value tree from SAX events; refuses nesting past the limit.
class TreeBuilder {
  public:
    using number_integer_t = JsonValue::number_integer_t;
    using number_unsigned_t = JsonValue::number_unsigned_t;
    using number_float_t = JsonValue::number_float_t;
    using string_t = JsonValue::string_t;
    using binary_t = JsonValue::binary_t;

    JsonValue root;
    bool too_deep = false;
    std::string error;

    bool null() { return put(JsonValue(nullptr)) != nullptr; }
    bool boolean(bool v) { return put(JsonValue(v)) != nullptr; }
    bool number_integer(number_integer_t v) { return put(JsonValue(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(JsonValue(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t&) { return put(JsonValue(v)) != nullptr; }
    bool string(string_t& v) { return put(JsonValue(std::move(v))) != nullptr; }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return open(JsonValue::object()); }
    bool start_array(std::size_t) { return open(JsonValue::array()); }
    // No check for an empty stack: the parser sends an end event only for a container that open()
    // has pushed.
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool key(string_t& name) {
        JsonValue& obj = *stack_.back();
        auto& map = obj.get_ref<JsonValue::object_t&>();
        // The marker goes in before slot_ is taken, so no insertion into this object comes between
        // taking the slot and filling it.
        if (map.find(name) != map.end()) map[std::string(DUPLICATE_KEY_MARKER)] = true;
        slot_ = &map[name];
        // A later value replaces the earlier one.
        *slot_ = nullptr;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error = ex.what();
        return false;
    }

  private:
    // Stores a value as the root, the next array element or the pending member, and returns its
    // address so open() can push it.
    JsonValue* put(JsonValue&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        JsonValue& top = *stack_.back();
        if (top.is_array()) {
            auto& arr = top.get_ref<JsonValue::array_t&>();
            arr.push_back(std::move(v));
            return &arr.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool open(JsonValue&& container) {
        // The stack holds the containers already open, so exactly MAX_JSON_DEPTH levels pass and
        // the next one is refused before it is stored.
        if (stack_.size() >= MAX_JSON_DEPTH) {
            too_deep = true;
            return false;
        }
        JsonValue* at = put(std::move(container));
        stack_.push_back(at);
        return true;
    }

    // The open containers, outermost first, as pointers into the tree. They stay valid because
    // only the innermost one grows: an array gets no new element while one of its elements is
    // still open.
    std::vector<JsonValue*> stack_;
    // Set by key() and used by the one value that follows it.
    JsonValue* slot_ = nullptr;
};

// Where the nesting first passes the limit, as a line and column (1-based).
std::string depth_error(std::string_view text) {
    size_t depth = 0, line = 1, column = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (c == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
        // Brackets inside strings are not nesting. The escape flag keeps an escaped quote from
        // ending the string.
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) break;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return fmt::format(
        "recursion limit exceeded: more than {} levels of nesting at line {} column {}",
        MAX_JSON_DEPTH, line, column);
}

}  // namespace

base::Result<JsonValue> parse_strict_json(std::string_view text) {
    if (auto checked = check_json_text(text); !checked) return std::unexpected(checked.error());
    TreeBuilder builder;
    bool ok = JsonValue::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::detail::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false);
    if (!ok) {
        // Tested first because a stop by open() does not go through parse_error and leaves the
        // error text empty.
        if (builder.too_deep) return base::fail(depth_error(text));
        return base::fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    }
    // A member is not moved implicitly on return; without std::move the whole tree would be
    // copied.
    return std::move(builder.root);
}

}  // namespace vantrel::core::preset
