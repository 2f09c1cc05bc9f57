#pragma once
// A catalogue on the loopback test server and a program folder with a fake game beside it, for the
// download-and-install tests: realistic link answers, mod ZIPs written by zip_builder, and a
// helper that runs the job facility's completions on the test thread (standing in for the UI thread).

#include "core/dsl/background_jobs.h"
#include "online/endpoints.h"
#include "tests/core/network/network_test_env.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace plexo::testing {

// A package that replaces one game file and adds one.
inline std::vector<ZipEntryInput> validModEntries(const std::string& tag = "mod") {
    return {zipFile("0000/3a/card.bin", "card of " + tag), zipFile("0000/3a/extra.bin", "extra of " + tag)};
}

class OnlineFixture : public NetworkTest {
protected:
    OnlineFixture() {
        std::filesystem::create_directories(program() / "data");
        writeFile(program() / "data/folder_index.txt", "3a\n2d\nsound\n");
        writeFile(game() / "0000/3a/card.bin", "original card");
    }

    std::filesystem::path program() const { return temp_.path() / "P"; }
    std::filesystem::path game() const { return temp_.path() / "G"; }
    std::filesystem::path downloads() const { return program() / "downloads"; }

    // The link of entry `id` (or, with an empty id, of `name`) points at /mods/files/<file>, which
    // serves `response`.
    void serveLink(const std::string& query_key, const std::string& value, const std::string& file, HttpResponse response) {
        server_.setRoute("/mods/api.php?action=download&as=link&" + query_key + "=" + value,
                         HttpResponse::withBody(200, R"({"ok":true,"download_url":"/files/)" + file + "\"}"));
        server_.setRoute("/mods/files/" + file, response);
    }

    // A ZIP with `entries` as the answer body.
    HttpResponse zipAnswer(const std::vector<ZipEntryInput>& entries, HeaderList headers = {}) {
        const std::filesystem::path file = temp_.path() / "served" / ("z" + std::to_string(served_++) + ".zip");
        std::filesystem::create_directories(file.parent_path());
        writeZip(file, entries);
        return HttpResponse::withBody(200, readFile(file), std::move(headers));
    }

    // Runs completions until `done` or twenty seconds passed.
    template <class Pred>
    bool drainUntil(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            core::dsl::drainCompletions();
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Waits until the job `key` is no longer running.
    bool settle(const std::string& key) {
        return drainUntil([&] { return core::dsl::backgroundJobs().jobState(key) != core::dsl::kJobRunning; });
    }

    ScopedEnv origin_{std::string(plexo::online::kCatalogueOriginVariable), server_.baseUrl()};
    int served_ = 0;
};

}  // namespace plexo::testing
