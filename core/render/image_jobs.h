#pragma once
// How the image cache reaches the program's background jobs.
//
// The jobs facility belongs to the UI runtime (core/dsl), which sits above the renderer; it installs
// an implementation here (core::dsl::installImageJobs) before the first image node is synchronised.
// Without one, every download and decode is refused and images draw nothing.
//
// The contract is that of core/dsl/background_jobs.h with restart: begin supersedes a running run of
// the key, finish queues the completion for the UI thread only for the key's current run, cancel
// drops a run's completion. Completions of image jobs repaint; they do not rebuild pages.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace core::render::image {

struct ImageJobRun {
    bool valid = false;
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<bool>> cancelFlag;
};

class ImageJobs {
public:
    virtual ~ImageJobs() = default;
    // Starts a run of `key`, superseding a running one. Invalid when refused (after shutdown).
    virtual ImageJobRun begin(const std::string& key) = 0;
    // Queues a task for a worker of the shared pool.
    virtual void post(std::function<void()> task) = 0;
    // Ends the run; `completion` runs later on the UI thread unless the run was superseded or cancelled.
    virtual void finish(const std::string& key, const ImageJobRun& run, bool succeeded, std::function<void()> completion) = 0;
    virtual void cancel(const std::string& key) = 0;
    // Wakes the UI thread for a change that is not a completion (pictures freed after one was refused
    // for the memory budget). Any thread, with any lock of the image cache held.
    virtual void wake() = 0;
};

void setImageJobs(std::shared_ptr<ImageJobs> jobs);
std::shared_ptr<ImageJobs> imageJobs();  // null until installed

}  // namespace core::render::image
