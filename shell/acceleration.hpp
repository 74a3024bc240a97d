#pragma once
// Whether the page is composited on the GPU. Software GL (llvmpipe and the like) spends
// about a core on a canvas animation that costs a third of that without compositing.

#include <optional>
#include <string_view>

namespace kestrova::shell {

enum class Acceleration { automatic, on, off }; // automatic: on only with a hardware GL renderer

bool isSoftwareRenderer(std::string_view glRenderer);

// renderer: the GL_RENDERER text of a context made for the window; empty optional when no
// GL context could be made.
bool useAcceleration(Acceleration policy, const std::optional<std::string_view>& renderer);

// Whether the CPU makes the window's pixels: no compositing, or compositing on a software
// renderer. Such a window repaints everything under a changing element on every frame.
bool paintsInSoftware(Acceleration policy, const std::optional<std::string_view>& renderer);

} // namespace kestrova::shell
