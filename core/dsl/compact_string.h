#pragma once
// CompactString: a UTF-8 string field that takes one pointer in the record holding it.
//
// Used for the node fields that most nodes leave empty (state bindings, content keys, image
// sources). Empty costs nothing; a value is one allocation holding its length and bytes. Reads go
// through std::string_view.

#include <compare>
#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace core::dsl {

class CompactString {
public:
    CompactString() = default;
    CompactString(std::string_view s) { assign(s); }
    CompactString(const std::string& s) { assign(s); }
    CompactString(const char* s) { assign(s ? std::string_view(s) : std::string_view()); }
    CompactString(const CompactString& other) { assign(other.view()); }
    CompactString(CompactString&&) noexcept = default;
    CompactString& operator=(const CompactString& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    CompactString& operator=(CompactString&&) noexcept = default;
    CompactString& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    CompactString& operator=(const std::string& s) { return *this = std::string_view(s); }
    CompactString& operator=(const char* s) { return *this = (s ? std::string_view(s) : std::string_view()); }

    std::string_view view() const {
        if (!data_) return {};
        std::size_t size;
        std::memcpy(&size, data_.get(), sizeof size);
        return {data_.get() + sizeof size, size};
    }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return !data_; }
    std::size_t size() const { return view().size(); }
    void clear() { data_.reset(); }

    friend bool operator==(const CompactString& a, const CompactString& b) { return a.view() == b.view(); }
    friend bool operator==(const CompactString& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const CompactString& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const CompactString& a, const char* b) { return a.view() == std::string_view(b); }
    friend std::ostream& operator<<(std::ostream& os, const CompactString& s) { return os << s.view(); }
    friend std::strong_ordering operator<=>(const CompactString& a, const CompactString& b) {
        return a.view() <=> b.view();
    }

private:
    void assign(std::string_view s) {
        if (s.empty()) {
            data_.reset();
            return;
        }
        const std::size_t size = s.size();
        auto block = std::make_unique_for_overwrite<char[]>(sizeof size + size);
        std::memcpy(block.get(), &size, sizeof size);
        std::memcpy(block.get() + sizeof size, s.data(), size);
        data_ = std::move(block);  // s may point into the old block: copy before releasing it
    }

    std::unique_ptr<char[]> data_;
};

}  // namespace core::dsl
