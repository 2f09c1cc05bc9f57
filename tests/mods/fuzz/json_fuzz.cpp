// libFuzzer target for the readers of untrusted text: the two JSON readers, and the reader of Steam's
// libraryfolders.vdf (any file on the user's disks may be fed to it). Besides "no crash, no leak, no sanitizer report" it checks
// two invariants on every input:
//  - whatever the strict mod.json reader accepts, the general reader accepts with the same strings;
//  - escape() output always reads back as the original bytes.
// Build and run with tests/mods/fuzz/run.sh; not part of the test suite.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "game/library_folders.h"
#include "mods/install_error.h"
#include "mods/json.h"
#include "mods/mod_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    bool general_ok = false;
    plexo::json::Value general;
    try {
        general = plexo::json::parse(text, "invalid");
        general_ok = true;
        (void)plexo::json::first_text(general, {"name", "txt", "id"});
        try {
            (void)plexo::json::get_uint64(general, "id");
        } catch (const plexo::json::Error&) {
        }
    } catch (const plexo::json::Error&) {
    }

    try {
        const plexo::mods::ModInfo info = plexo::mods::parse_mod_info(text);
        if (!general_ok || plexo::json::get_string(general, "name") != info.name ||
            plexo::json::get_string(general, "txt") != info.txt)
            std::abort();
    } catch (const plexo::mods::InstallError& e) {
        if (e.code() != 4) std::abort();
    }

    (void)plexo::game::parse_library_folders(text);

    const std::string quoted = "\"" + plexo::json::escape(text) + "\"";
    if (plexo::json::parse(quoted, "escape").string != text) std::abort();
    return 0;
}
