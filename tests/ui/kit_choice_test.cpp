/*
 * Checks the choice between the desktop and console kits and, when KORVEX_GUI is defined, the
 * turning of a file filter into a pattern for FLTK's fl_filename_match. The display and terminal
 * reach kit_wanted as plain values, so the table needs no real ones; the pattern is compared as
 * text and then matched against names.
 */
#include <gtest/gtest.h>

#include "ui/kit_choice.h"
#ifdef KORVEX_GUI
#include <FL/filename.H>

#include "ui/desktop_kit.h"
#endif

namespace korvex {
namespace {

TEST(KitChoice, DesktopOnlyWithADisplayAndNotFromAScript)
{
    struct Case {
        bool gui, console;
        const char* input;
        bool display, terminal;
        KitKind want;
    };
    // With neither flag set, a display is needed but not enough: without a terminal, a named input
    // file still gives the console.
    const Case cases[] = {
        {false, false, "x.kvx", true, true, KitKind::desktop},   // terminal user on a desktop
        {false, false, "", true, false, KitKind::desktop},       // launcher: no file, no terminal
        {false, false, "x.kvx", true, false, KitKind::console},  // script with a file
        {false, false, "x.kvx", false, true, KitKind::console},  // no display
        {false, false, "", false, false, KitKind::console},
        {true, false, "x.kvx", false, false, KitKind::desktop},  // --gui forces
        {false, true, "", true, true, KitKind::console},         // --console forces
    };
    for (const auto& c : cases) {
        RunOptions o;
        o.gui = c.gui;
        o.console = c.console;
        o.input = c.input;
        EXPECT_EQ(kit_wanted(o, c.display, c.terminal), c.want)
            << "gui=" << c.gui << " console=" << c.console << " input='" << c.input
            << "' display=" << c.display << " terminal=" << c.terminal;
    }
}

#ifdef KORVEX_GUI
TEST(ChooserPattern, InputFilterMatchesWithoutRegardToCase)
{
    // Letters become two-case classes and digits stay; several patterns are joined in braces, a
    // lone one is not.
    const std::string pattern = chooser_pattern("*.KVX;*.KVX04;*.in");
    EXPECT_EQ(pattern, "{*.[Kk][Vv][Xx],*.[Kk][Vv][Xx]04,*.[Ii][Nn]}");
    for (const char* name : {"a.KVX", "a.kvx", "b.Kvx04", "c.in", "c.IN", "dir/x.kVx"})
        EXPECT_TRUE(fl_filename_match(name, pattern.c_str())) << name;
    for (const char* name : {"a.kv", "a.kvx4", "a.ind", "in", "a.ucp"})
        EXPECT_FALSE(fl_filename_match(name, pattern.c_str())) << name;
    EXPECT_EQ(chooser_pattern("*.IRF"), "*.[Ii][Rr][Ff]");
}
#endif

} // namespace
} // namespace korvex
