/*
 * Appends JSON text straight into one string through chained calls, without building a tree in
 * memory. A stack of flags, one per open object or array, records whether that container already
 * holds a value, so before_value can put a comma ahead of the next one. after_key_ makes the value
 * that follows a key skip that step. text() may be read only once every container is closed.
 */
#include "app/plexoctl/json_writer.h"

#include <cassert>

#include "core/util/path_utf8.h"
#include "mods/json.h"

namespace plexo::ctl {

void JsonWriter::before_value() {
    // The key already placed any comma and set this container's flag, so its value adds none; e.g.
    // key("a"), value(1), key("b"), value(2) inside an object gives {"a":1,"b":2}.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At top level the stack is empty, so a bare value gets no comma.
    if (!needs_comma_.empty()) {
        if (needs_comma_.back()) text_ += ',';
        needs_comma_.back() = true;
    }
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    text_ += '{';
    needs_comma_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    assert(!needs_comma_.empty());
    needs_comma_.pop_back();
    text_ += '}';
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    text_ += '[';
    needs_comma_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    assert(!needs_comma_.empty());
    needs_comma_.pop_back();
    text_ += ']';
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    text_ += '"';
    text_ += plexo::json::escape(name);
    text_ += "\":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    before_value();
    text_ += '"';
    text_ += plexo::json::escape(text);
    text_ += '"';
    return *this;
}

JsonWriter& JsonWriter::value(const std::filesystem::path& path) { return value(core::util::pathToUtf8(path)); }

JsonWriter& JsonWriter::value(bool flag) {
    before_value();
    text_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number) {
    before_value();
    text_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(int number) {
    before_value();
    text_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    text_ += "null";
    return *this;
}

std::string JsonWriter::text() const {
    assert(needs_comma_.empty());
    // The line feed goes onto a returned copy, so text() leaves the writer unchanged and can be
    // called again.
    return text_ + "\n";
}

}  // namespace plexo::ctl
