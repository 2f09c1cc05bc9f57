#pragma once
// Builds the one JSON document a command prints with --json. Strings are escaped with
// plexo::json::escape, the rule every JSON the program writes follows; paths are written as UTF-8.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plexo::ctl {

class JsonWriter {
public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);  // inside an object, before each value

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::filesystem::path& path);
    JsonWriter& value(bool flag);
    JsonWriter& value(std::uint64_t number);
    JsonWriter& value(int number);
    JsonWriter& null();

    // key(name).value(v) in one call.
    template <typename T>
    JsonWriter& field(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    // The document followed by a line feed. Every object and array must be closed.
    std::string text() const;

private:
    void before_value();

    std::string text_;
    std::vector<bool> needs_comma_;  // one entry per open object or array
    bool after_key_ = false;
};

}  // namespace plexo::ctl
