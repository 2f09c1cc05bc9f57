/*
 * Collects and formats the diagnosis. diagnose() opens each on-demand library first, so the later
 * walk of mapped objects sees them and whatever they pulled in. It lists the remaining objects
 * separately, then probes four fonts and the CA bundle. formatDiagnosis() turns that into text,
 * and missing() drives its final result line. diagnose() leaves gl unset, so the OpenGL line and
 * check appear only when a caller fills it.
 */
#include "core/diagnose/diagnosis.h"

#include <gnu/libc-version.h>
#include <link.h>

#include <algorithm>
#include <set>

#include "core/util/data_folder.h"
#include "core/util/opened_libraries.h"
#include "core/util/path_utf8.h"
#include "core/util/program_dir.h"
#include "core/util/shared_library.h"
#include "core/util/version.h"

namespace core::diagnose {

namespace {

namespace fs = std::filesystem;

// The trailing slash prevents a sibling folder from matching. For example, with bundle /a/lib, the
// path /a/lib2/x.so counts as System.
LibrarySource sourceOf(const std::string& path, const fs::path& bundle) {
    if (bundle.empty()) return LibrarySource::System;
    const std::string prefix = core::util::pathToUtf8(bundle) + "/";
    return path.starts_with(prefix) ? LibrarySource::Bundle : LibrarySource::System;
}

// Every shared object mapped into the process with a file name: not the executable, not the vDSO.
std::vector<std::string> loadedObjectPaths() {
    std::vector<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // Only absolute names are kept: the executable's entry has an empty name and the
            // vDSO's is not a path. Returning 0 lets the walk continue.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &paths);
    return paths;
}

FontState fontState(std::string role, core::render::FontFile file, core::render::SystemFont kind, bool needed) {
    FontState state;
    state.role = std::move(role);
    // The sample check must run before `file` is moved into the state on the next line.
    state.hasSample = core::render::fontFileHas(file, core::render::sampleCodePoint(kind));
    state.file = std::move(file);
    state.needed = needed;
    return state;
}

std::string pad(std::string text, std::size_t width) {
    // Names are ASCII; the Chinese words are padded by the caller's layout, not here.
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

void appendLibrary(std::string& text, const LibraryState& library, std::size_t width) {
    text += "  " + pad(library.name, width) + "  " + sourceWord(library.source) + "  ";
    // A missing library shows the loader's reason in the path column.
    text += library.source == LibrarySource::Missing ? library.problem : library.path;
    if (!library.use.empty()) text += "（" + library.use + "）";
    text += "\n";
}

}  // namespace

const char* sourceWord(LibrarySource source) {
    switch (source) {
        case LibrarySource::Bundle: return "附带";
        case LibrarySource::System: return "系统";
        case LibrarySource::Missing: return "无法加载";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

std::vector<std::string> Diagnosis::missing() const {
    std::vector<std::string> list;
    // Items are listed in report order: libraries, then needed fonts, then the CA bundle, then
    // OpenGL.
    for (const LibraryState& library : opened)
        if (library.source == LibrarySource::Missing) list.push_back("库 " + library.name);
    for (const FontState& font : fonts)
        if (font.needed && !font.hasSample) list.push_back(font.role + "字体");
    if (ca.file.empty()) list.push_back("CA 证书");
    // OpenGL counts only when gl was filled and no renderer was obtained.
    if (gl && gl->renderer.empty()) list.push_back("OpenGL 3.3");
    return list;
}

Diagnosis diagnose() {
    Diagnosis d;
    d.version = std::string(core::util::kPlexoVersion);
    d.glibcVersion = gnu_get_libc_version();
    d.programDir = core::util::programDirectory();
    d.dataDir = core::util::dataFolder().folder;
    d.bundleLibraries = core::util::bundledLibraryFolder();

    std::set<std::string> openedPaths;
    for (const core::util::OpenedLibrary& entry : core::util::kOpenedLibraries) {
        // Opened exactly as the code that uses it opens it, and kept open like there.
        const core::util::SharedLibrary library = core::util::openSharedLibrary(entry.soname);
        LibraryState state;
        state.name = entry.soname;
        state.use = std::string(entry.use);
        if (library.loaded()) {
            state.path = library.path;
            state.source = sourceOf(library.path, d.bundleLibraries);
            // Recording the path keeps this library out of the second list, which is meant for
            // everything else.
            openedPaths.insert(library.path);
        } else {
            state.source = LibrarySource::Missing;
            state.problem = library.error;
        }
        d.opened.push_back(std::move(state));
    }
    for (const std::string& path : loadedObjectPaths()) {
        if (openedPaths.contains(path)) continue;
        LibraryState state;
        state.name = fs::path(path).filename().string();
        state.path = path;
        state.source = sourceOf(path, d.bundleLibraries);
        d.loaded.push_back(std::move(state));
    }
    // Sorting by file name alone leaves entries with equal names in no fixed order.
    std::sort(d.loaded.begin(), d.loaded.end(), [](const LibraryState& a, const LibraryState& b) { return a.name < b.name; });

    using core::render::SystemFont;
    d.fonts.push_back(fontState("中文", core::render::textFontFile(), SystemFont::ChineseSans, true));
    d.fonts.push_back(fontState("符号", core::render::systemFontFile(SystemFont::Symbols), SystemFont::Symbols, true));
    d.fonts.push_back(fontState("图标", core::render::iconFontFile(), SystemFont::Icons, true));
    // Only the emoji font is marked not needed, so its absence never reaches missing().
    d.fonts.push_back(fontState("表情", core::render::systemFontFile(SystemFont::ColorEmoji), SystemFont::ColorEmoji, false));

    d.ca = core::network::findCaBundle();
    return d;
}

std::string formatDiagnosis(const Diagnosis& d) {
    std::string text = "Plexo 诊断信息\n";
    text += "版本：" + d.version + "\n";
    text += "glibc：" + d.glibcVersion + "\n";
    text += "程序目录：" + core::util::pathToUtf8(d.programDir) + "\n";
    text += "数据目录：" + core::util::pathToUtf8(d.dataDir) + "\n";
    text += "附带的库：" +
            (d.bundleLibraries.empty() ? std::string("无（使用系统的库）") : core::util::pathToUtf8(d.bundleLibraries)) + "\n";

    // One width across both library lists keeps their columns aligned in both sections.
    std::size_t width = 0;
    for (const auto* list : {&d.opened, &d.loaded})
        for (const LibraryState& library : *list) width = std::max(width, library.name.size());
    text += "\n按需加载的库：\n";
    for (const LibraryState& library : d.opened) appendLibrary(text, library, width);
    text += "\n已加载的库：\n";
    for (const LibraryState& library : d.loaded) appendLibrary(text, library, width);

    text += "\n字体：\n";
    for (const FontState& font : d.fonts) {
        text += "  " + font.role + "  ";
        if (font.file.empty()) {
            text += "未找到";
        } else {
            text += font.file.path;
            // A non-zero face index is printed because the file then holds several faces.
            if (font.file.faceIndex != 0) text += "（第 " + std::to_string(font.file.faceIndex) + " 个字体）";
            if (!font.hasSample) text += "（缺少所需的字形）";
        }
        // The optional-font note is added whether the file was not found or only lacks the glyph.
        if (!font.needed && !font.hasSample) text += "（可选：缺少时表情符号显示为方框）";
        text += "\n";
    }

    text += "\nCA 证书：" + (d.ca.file.empty() ? core::network::missingCaBundleMessage(d.ca) : d.ca.file) + "\n";
    if (d.gl) {
        text += "OpenGL 渲染器：" + (d.gl->renderer.empty() ? "无法创建 OpenGL 3.3 环境：" + d.gl->problem : d.gl->renderer) + "\n";
    }

    const std::vector<std::string> missing = d.missing();
    if (missing.empty()) {
        text += "\n结果：所需的一切均已找到\n";
    } else {
        text += "\n结果：缺少 ";
        // Items after the first are preceded by the separator, so none leads or trails the list.
        for (std::size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? "" : "、") + missing[i];
        text += "\n";
    }
    return text;
}

}  // namespace core::diagnose
