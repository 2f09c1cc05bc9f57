#pragma once
// The backend of the window being painted, per thread. The painter and the window host set it
// around every paint and every release of GPU resources and restore the previous value afterwards;
// the shape, text and image primitives draw into whatever it points to (nothing when null).

namespace core::render {

class RenderBackend;

RenderBackend* currentBackend();
void setCurrentBackend(RenderBackend* backend);

// Makes `backend` current for the lifetime of the scope and restores the previous one.
class CurrentBackendScope {
public:
    explicit CurrentBackendScope(RenderBackend* backend);
    ~CurrentBackendScope();
    CurrentBackendScope(const CurrentBackendScope&) = delete;  // would restore twice
    CurrentBackendScope& operator=(const CurrentBackendScope&) = delete;

private:
    RenderBackend* previous_;
};

}  // namespace core::render
