/*
 * Each thread has its own current backend pointer. A scope saves the previous value when it is
 * built and restores it when destroyed, so nested scopes unwind in order.
 */
#include "core/render/current_backend.h"

namespace core::render {

namespace {
thread_local RenderBackend* tCurrentBackend = nullptr;
}

RenderBackend* currentBackend() { return tCurrentBackend; }

void setCurrentBackend(RenderBackend* backend) { tCurrentBackend = backend; }

CurrentBackendScope::CurrentBackendScope(RenderBackend* backend) : previous_(tCurrentBackend) {
    tCurrentBackend = backend;
}

CurrentBackendScope::~CurrentBackendScope() { tCurrentBackend = previous_; }

}  // namespace core::render
