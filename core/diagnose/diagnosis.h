#pragma once
// The program's own account of where it found what it needs, for a user to paste into a bug report:
// program and data folders, version, every shared library in the process and where it came from
// (the portable bundle's lib/ or the system), the libraries opened on demand (or why they cannot
// be), the fonts for Chinese, symbols, icons and emoji, and the CA bundle HTTPS trusts.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/network/ca_bundle.h"
#include "core/render/font_resolution.h"

namespace core::diagnose {

enum class LibrarySource {
    Bundle,   // lib/ of the portable bundle
    System,   // anywhere else: the host's libraries
    Missing,  // could not be loaded
};

struct LibraryState {
    std::string name;     // the soname (opened libraries) or the file name of what was loaded
    LibrarySource source = LibrarySource::System;
    std::string path;     // the file mapped; empty when missing
    std::string problem;  // Missing: the loader's reason
    std::string use;      // opened libraries: what for (Chinese); empty for the others
};

struct FontState {
    std::string role;  // 中文, 符号, 图标, 表情
    core::render::FontFile file;
    bool hasSample = false;  // the face holds the character its role needs (fontFileHas)
    bool needed = true;      // false for colour emoji: without it emoji show as boxes, nothing else
};

// What plexo adds: the OpenGL context of its windows.
struct GlState {
    std::string renderer;  // GL_RENDERER; empty when no context could be made
    std::string problem;   // then why
};

struct Diagnosis {
    std::string version;
    std::string glibcVersion;
    std::filesystem::path programDir;
    std::filesystem::path dataDir;
    std::filesystem::path bundleLibraries;  // empty when not run from a portable bundle
    std::vector<LibraryState> opened;       // the on-demand libraries, in core/util/opened_libraries.h order
    std::vector<LibraryState> loaded;       // every other shared object in the process, by name
    std::vector<FontState> fonts;
    core::network::CaBundle ca;
    std::optional<GlState> gl;

    // What is needed but was not found (Chinese, one entry each); empty when all is well.
    std::vector<std::string> missing() const;
    bool ok() const { return missing().empty(); }
};

// Opens every on-demand library (so their dependencies are in the process too), then looks at
// everything. Never throws. The data folder is the one the process uses (core/util/data_folder.h).
Diagnosis diagnose();

// The report as text, one item a line; the library lines are "  <name>  <附带|系统|无法加载>  <path
// or reason>" so a script can read them.
std::string formatDiagnosis(const Diagnosis& diagnosis);

// The words of the library lines for each source.
const char* sourceWord(LibrarySource source);

}  // namespace core::diagnose
