// Which window kit serves the run: the desktop window or the console.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "run/options.h"
#include "ui/window_kit.h"

namespace korvex {

enum class KitKind { console, desktop };

// The desktop kit when a display is announced (DISPLAY or WAYLAND_DISPLAY
// set) and the program was not started from a script (standard input is a
// terminal, or no input file was named); the console kit otherwise.
// --gui and --console force one.
KitKind kit_wanted(const RunOptions& opts, bool display_set, bool stdin_terminal);

// The kit for this process.  `on_close` is what closing the main window
// does.  A desktop that cannot be reached gives the console kit, unless
// --gui asked for the window: then the result is empty and `error` says
// why.
std::unique_ptr<WindowKit> make_window_kit(const RunOptions& opts,
                                           std::function<void()> on_close, std::string& error);

} // namespace korvex
