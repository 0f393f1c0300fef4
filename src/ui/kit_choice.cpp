/*
 * Chooses the user interface of the process: options decide first, then environment and standard
 * input, and a wished desktop is tried before it is built.
 */
#include "ui/kit_choice.h"

#include <unistd.h>

#include <cstdlib>

#include "ui/console_kit.h"
#ifdef KORVEX_GUI
#include "ui/desktop_kit.h"
#endif

namespace korvex {

namespace {

bool env_set(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

} // namespace

KitKind kit_wanted(const RunOptions& opts, bool display_set, bool stdin_terminal)
{
    // Tested first, so --console wins when both options are set.
    if (opts.console) return KitKind::console;
    if (opts.gui) return KitKind::desktop;
    // With a display set, redirected input plus a named file gives the console; redirected input
    // without a file still gives the desktop.
    const bool from_script = !stdin_terminal && !opts.input.empty();
    return display_set && !from_script ? KitKind::desktop : KitKind::console;
}

std::unique_ptr<WindowKit> make_window_kit(const RunOptions& opts,
                                           std::function<void()> on_close, std::string& error)
{
    const bool display_set = env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
    if (kit_wanted(opts, display_set, isatty(STDIN_FILENO) != 0) == KitKind::desktop) {
#ifdef KORVEX_GUI
        // A set variable does not prove that the server answers. On failure without --gui, control
        // falls through to the console kit and on_close is dropped.
        if (DesktopKit::display_available()) {
            auto kit = std::make_unique<DesktopKit>();
            kit->set_close_action(std::move(on_close));
            return kit;
        }
        if (opts.gui) {
            error = "korvex06: --gui: no display can be opened (DISPLAY is not set or its "
                    "server does not answer)\n";
            return nullptr;
        }
#else
        (void)on_close;
        if (opts.gui) {
            error = "korvex06: --gui: this program was built without the desktop window "
                    "(KORVEX_GUI=OFF)\n";
            return nullptr;
        }
#endif
    }
    return std::make_unique<ConsoleKit>();
}

} // namespace korvex
