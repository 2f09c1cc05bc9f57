// The packages CPack makes from this build: the Debian package and the portable archive, unpacked
// without privileges and run.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/opened_libraries.h"
#include "core/util/version.h"
#include "tests/packaging/packaging_support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::testing;

// The packages CPack makes from this build, each test making the one it checks.
class Package : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"out", "root", "home", "xdg", "work"}) fs::create_directories(temp / folder);
    }
    // cpack -G <generator> into temp/out; the package's path, or empty with the log in `log`.
    fs::path make(const std::string& generator, std::string& log) const {
        const ProgramRun made =
            runProgram({PLEXO_CPACK_COMMAND, "--config", std::string(PLEXO_BUILD_DIR) + "/CPackConfig.cmake", "-G",
                        generator, "-B", (temp / "out").string()},
                       {}, temp.path(), temp.path());
        log = made.out + made.err;
        for (const auto& entry : fs::directory_iterator(temp / "out"))
            if (entry.is_regular_file()) return entry.path();
        return {};
    }
    std::vector<std::string> userEnv() const {
        return {"HOME=" + (temp / "home").string(), "XDG_DATA_HOME=" + (temp / "xdg").string()};
    }

    TempDir temp;
};

TEST_F(Package, DebianPackageDependsOnItsLibrariesAndFontsAndHoldsTheInstalledFiles) {
    std::string log;
    const fs::path deb = make("DEB", log);
    ASSERT_EQ(deb.filename(), "plexo_" + std::string(core::util::kPlexoVersion) + "_amd64.deb") << log;

    const ProgramRun info = runProgram({"dpkg-deb", "--field", deb.string(), "Package", "Version", "Depends"}, {},
                                       temp.path(), temp.path());
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("Package: plexo\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Version: " + std::string(core::util::kPlexoVersion) + "\n"), std::string::npos)
        << info.out;
    // From the libraries actually linked (dpkg-shlibdeps), and what the program needs at run time,
    // The libraries opened when first needed among them: no linked library names those.
    for (const char* dependency : {"libc6 (", "libstdc++6 (", "libglfw3 (", "fonts-noto-cjk", "xdg-utils", "zenity",
                                   "libcurl4 (>= 7.85.0)", "librsvg2-2", "libxml2", "libzip4", "libssl3"})
        EXPECT_NE(info.out.find(dependency), std::string::npos) << dependency << " missing in " << info.out;

    // Unpacked without privileges into a scratch root: exactly the installed files, below /usr.
    const ProgramRun unpack =
        runProgram({"dpkg-deb", "-x", deb.string(), (temp / "root").string()}, {}, temp.path(), temp.path());
    ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
    std::set<std::string> expected;
    for (const std::string& file : shippedFiles()) expected.insert("usr/" + file);
    EXPECT_EQ(filesBelow(temp / "root"), expected);
    const ProgramRun version =
        runProgram({(temp / "root/usr/bin/plexoctl").string(), "--version"}, userEnv(), temp / "work", temp.path());
    EXPECT_EQ(version.out, "plexoctl " + std::string(core::util::kPlexoVersion) + "\n") << version.err;
}

TEST_F(Package, PortableArchiveRunsInPlaceWithItsDataBesideIt) {
    std::string log;
    const fs::path archive = make("TGZ", log);
    const std::string name = "plexo-" + std::string(core::util::kPlexoVersion) + "-linux-x86_64";
    ASSERT_EQ(archive.filename(), name + ".tar.gz") << log;
    const ProgramRun unpack =
        runProgram({"tar", "-xzf", archive.string(), "-C", (temp / "root").string()}, {}, temp.path(), temp.path());
    ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
    const fs::path program = temp / "root" / name;
    std::set<std::string> expected;
    for (const std::string& file : shippedFiles()) {
        if (file.starts_with("bin/")) expected.insert(file.substr(4));
        if (file.starts_with("share/plexo/")) expected.insert(file.substr(12));
    }
    // Beside the installed files: the libraries, fonts and licences that make it self-contained.
    std::set<std::string> programFiles, carried;
    for (const std::string& file : filesBelow(program)) {
        const bool bundled = file.starts_with("lib/") || file.starts_with("fonts/") || file.starts_with("licenses/");
        (bundled ? carried : programFiles).insert(file);
    }
    EXPECT_EQ(programFiles, expected);
    for (const core::util::OpenedLibrary& library : core::util::kOpenedLibraries)
        EXPECT_TRUE(carried.contains(std::string("lib/") + library.soname)) << library.soname;
    for (const char* file : {"lib/libglfw.so.3", "lib/libstb.so.0", "fonts/NotoSansCJKsc-Regular-subset.otf",
                             "fonts/DejaVuSans.ttf", "fonts/FontAwesome.otf", "licenses/fonts-noto-cjk.copyright",
                             "licenses/fonts-dejavu-core.copyright", "licenses/fonts-font-awesome.copyright",
                             "licenses/libcurl4.copyright", "licenses/SOURCES.txt"})
        EXPECT_TRUE(carried.contains(file)) << file;
    // Every carried library and font is traced to its Debian package, whose licence is beside it.
    const std::string sources = readFile(program / "licenses/SOURCES.txt");
    for (const std::string& file : carried) {
        if (file.starts_with("licenses/")) continue;
        const auto at = sources.find("\n" + file + " ");
        ASSERT_NE(at, std::string::npos) << file << " is not in licenses/SOURCES.txt";
        std::istringstream line(sources.substr(at + 1 + file.size()));
        std::string package;
        line >> package;
        EXPECT_TRUE(carried.contains("licenses/" + package + ".copyright")) << file << " from " << package;
    }

    const ProgramRun status =
        runProgram({(program / "plexoctl").string(), "status"}, userEnv(), temp / "work", temp.path());
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("数据目录：" + program.string() + "\n"), std::string::npos) << status.out;
    EXPECT_TRUE(fs::is_regular_file(program / "start.ini"));
    EXPECT_FALSE(fs::exists(temp / "xdg/plexo"));

    // Its libraries come from its own lib/, even where the system has the same ones.
    const ProgramRun diagnosis =
        runProgram({(program / "plexoctl").string(), "diagnose"}, userEnv(), temp / "work", temp.path());
    EXPECT_EQ(diagnosis.exit_code, 0) << diagnosis.out << diagnosis.err;
    for (const core::util::OpenedLibrary& library : core::util::kOpenedLibraries)
        EXPECT_NE(diagnosis.out.find("  附带  " + (program / "lib" / library.soname).string()), std::string::npos)
            << library.soname << " not from the bundle:\n" << diagnosis.out;
    EXPECT_NE(diagnosis.out.find("  附带  " + (program / "lib/libfontconfig.so.1").string()), std::string::npos)
        << diagnosis.out;
}

}  // namespace
