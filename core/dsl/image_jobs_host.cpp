/*
 * Adapts the program's background job functions to the image cache's ImageJobs interface and
 * installs one instance for the process. begin, post, cancel and wake forward directly; finish
 * turns the outcome into a job state.
 */
#include "core/dsl/image_jobs_host.h"

#include <mutex>

#include "core/dsl/background_jobs.h"
#include "core/render/image_jobs.h"

namespace core::dsl {

namespace {

class BackgroundImageJobs final : public core::render::image::ImageJobs {
public:
    core::render::image::ImageJobRun begin(const std::string& key) override {
        const JobTicket ticket = beginJob(key, true);
        // The run carries the ticket's generation and cancel flag so that finish reports to the
        // same job generation.
        return {ticket.valid, ticket.generation, ticket.cancelFlag};
    }
    void post(std::function<void()> task) override { postTask(std::move(task)); }
    void finish(const std::string& key, const core::render::image::ImageJobRun& run, bool succeeded,
                std::function<void()> completion) override {
        int state = succeeded ? kJobSucceeded : kJobFailed;
        // A set cancel flag overrides success or failure, and a cancelled job's completion is
        // dropped, never run.
        if (run.cancelFlag && run.cancelFlag->load()) state = kJobCancelled;
        backgroundJobs().finishJob(key, run.generation, state, state == kJobCancelled ? nullptr : std::move(completion),
                                   CompletionEffect::Repaint);
    }
    void cancel(const std::string& key) override { cancelJob(key); }
    void wake() override { wakeUiThread(); }
};

}  // namespace

void installImageJobs() {
    static std::once_flag once;
    // call_once makes concurrent first calls install exactly one instance.
    std::call_once(once, [] { core::render::image::setImageJobs(std::make_shared<BackgroundImageJobs>()); });
}

}  // namespace core::dsl
