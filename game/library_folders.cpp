/*
 * Extracts Steam library paths from libraryfolders.vdf text. A Tokenizer turns the text into
 * strings and braces, and read_block walks the nesting recursively, keeping values by key and
 * depth. Any structural error is thrown as Malformed and caught once in parse_library_folders.
 * read_library_folders adds a file size limit and keeps only absolute paths.
 */
#include "game/library_folders.h"

#include <fstream>
#include <optional>

#include "core/util/ascii.h"
#include "core/util/path_utf8.h"

namespace plexo::game {

namespace {

// 1 MiB; a larger file is not read at all.
constexpr std::streamoff kMaxVdfBytes = 1 << 20;
// Nesting deeper than this counts as malformed, which bounds the recursion of read_block.
constexpr int kMaxDepth = 32;

// Tokens of the KeyValues text format: quoted or bare strings and braces. Comments ("//" to the end
// of the line) and platform conditionals ("[$LINUX]") are skipped.
class Tokenizer {
public:
    enum class Kind { String, Open, Close, End };
    struct Token {
        Kind kind = Kind::End;
        std::string text;
    };
    struct Malformed {};

    explicit Tokenizer(std::string_view text) : text_(text) {}

    Token next() {
        for (;;) {
            while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
            if (text_.substr(pos_, 2) == "//") {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
                continue;
            }
            // A conditional is dropped whatever it says, so the value after it is kept even under
            // a condition for another platform; an unclosed bracket is malformed.
            if (pos_ < text_.size() && text_[pos_] == '[') {
                const std::size_t close = text_.find(']', pos_);
                if (close == std::string_view::npos) throw Malformed{};
                pos_ = close + 1;
                continue;
            }
            break;
        }
        if (pos_ >= text_.size()) return {Kind::End, {}};
        const char c = text_[pos_];
        if (c == '{') return ++pos_, Token{Kind::Open, {}};
        if (c == '}') return ++pos_, Token{Kind::Close, {}};
        if (c == '"') return {Kind::String, quoted()};
        const std::size_t start = pos_;
        // A bare string runs to a blank, a brace or a quote; "//" inside it is kept, since
        // comments are only looked for between tokens.
        while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != '{' && text_[pos_] != '}' &&
               text_[pos_] != '"')
            ++pos_;
        return {Kind::String, std::string(text_.substr(start, pos_ - start))};
    }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

    std::string quoted() {
        std::string out;
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size()) throw Malformed{};
            const char c = text_[pos_++];
            if (c == '"') return out;
            // A backslash as the very last byte is kept as itself, and the missing closing quote
            // then throws on the next pass.
            if (c != '\\' || pos_ >= text_.size()) {
                out += c;
                continue;
            }
            const char e = text_[pos_++];
            switch (e) {
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                // Unknown escapes keep both characters, so "C:\Games" keeps its backslash.
                default: out += '\\', out += e;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Reads the members of one block up to its closing brace (or the end, at depth 0), collecting paths.
void read_block(Tokenizer& tokens, int depth, std::vector<std::string>& paths) {
    if (depth > kMaxDepth) throw Tokenizer::Malformed{};
    for (;;) {
        Tokenizer::Token key = tokens.next();
        if (key.kind == Tokenizer::Kind::End) {
            // End of text is accepted only at the outer level, so an unclosed block is malformed,
            // as is a stray '}' at depth 0.
            if (depth != 0) throw Tokenizer::Malformed{};
            return;
        }
        if (key.kind == Tokenizer::Kind::Close) {
            if (depth == 0) throw Tokenizer::Malformed{};
            return;
        }
        if (key.kind != Tokenizer::Kind::String) throw Tokenizer::Malformed{};
        Tokenizer::Token value = tokens.next();
        if (value.kind == Tokenizer::Kind::Open) {
            read_block(tokens, depth + 1, paths);
        } else if (value.kind == Tokenizer::Kind::String) {
            // "libraryfolders" { "0" { "path" "…" } }, or the older flat "LibraryFolders" { "1" "…" }.
            if ((depth >= 2 && core::util::asciiEqualsIgnoringCase(key.text, "path")) ||
                (depth == 1 && core::util::asciiAllDigits(key.text)))
                paths.push_back(std::move(value.text));
        } else {
            throw Tokenizer::Malformed{};
        }
    }
}

}  // namespace

std::vector<std::string> parse_library_folders(std::string_view vdf_text) {
    std::vector<std::string> paths;
    try {
        Tokenizer tokens(vdf_text);
        read_block(tokens, 0, paths);
    } catch (const Tokenizer::Malformed&) {
        // Paths found before the error are dropped too.
        return {};
    }
    return paths;
}

std::vector<std::filesystem::path> read_library_folders(const std::filesystem::path& vdf_file) {
    std::ifstream in(vdf_file, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 when the size cannot be told; that and an oversized file both yield no
    // folders.
    if (size < 0 || size > kMaxVdfBytes) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    in.seekg(0, std::ios::beg);
    if (size > 0 && !in.read(text.data(), size)) return {};

    std::vector<std::filesystem::path> folders;
    for (const std::string& path : parse_library_folders(text)) {
        std::filesystem::path folder = core::util::pathFromUtf8(path);
        // A relative entry would depend on the current directory, so it is dropped.
        if (folder.is_absolute()) folders.push_back(std::move(folder));
    }
    return folders;
}

}  // namespace plexo::game
