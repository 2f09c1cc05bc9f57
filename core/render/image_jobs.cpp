/*
 * Holds the one installed ImageJobs behind a mutex, so any thread may install or fetch it; each
 * caller gets its own shared reference, which stays usable after a replacement.
 */
#include "core/render/image_jobs.h"

#include <mutex>

namespace core::render::image {

namespace {

std::mutex gJobsMutex;
std::shared_ptr<ImageJobs> gJobs;

}  // namespace

void setImageJobs(std::shared_ptr<ImageJobs> jobs) {
    std::lock_guard lock(gJobsMutex);
    gJobs = std::move(jobs);
}

std::shared_ptr<ImageJobs> imageJobs() {
    std::lock_guard lock(gJobsMutex);
    return gJobs;
}

}  // namespace core::render::image
