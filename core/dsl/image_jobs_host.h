#pragma once
// Gives the image cache (core/render) the program's background jobs. Image completions are
// CompletionEffect::Repaint: an arriving picture repaints the nodes showing it, not the page.

namespace core::dsl {

// Installs the host once; later calls do nothing. The frame update calls it for the first image
// node; tests of the image cache call it themselves.
void installImageJobs();

}  // namespace core::dsl
