// Instrument resolution (IRF) files and the instrument dialogs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exports/exports.h"
#include "run/run_state.h"
#include "test_support.h"
#include "ui/console_kit.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Dialog answers by script; the open-file dialog returns `pick` when set.
class ScriptedKit : public test::RecordingKit {
public:
    std::vector<std::function<int(Dialog&)>> script;
    std::optional<std::string> pick;
    std::vector<std::string> open_titles;
    int dialog_box(Dialog& dialog) override
    {
        if (script.empty()) return RecordingKit::dialog_box(dialog);
        auto step = script.front();
        script.erase(script.begin());
        int id = step(dialog);
        dialogs.push_back(dialog);
        return id;
    }
    bool get_open_file_name(std::string& result, const std::string& title, const std::string&,
                            const std::string& filter_desc, const std::string& pattern) override
    {
        open_titles.push_back(title + "|" + filter_desc + "|" + pattern);
        if (!pick) return false;
        result = *pick;
        return true;
    }
};

// Unsets VISTORAX for the scope of a test and restores it afterwards.
class EnvGuard {
public:
    EnvGuard()
    {
        const char* v = std::getenv("VISTORAX");
        if (v) saved_ = v;
        unsetenv("VISTORAX");
    }
    ~EnvGuard()
    {
        if (saved_)
            setenv("VISTORAX", saved_->c_str(), 1);
        else
            unsetenv("VISTORAX");
    }

private:
    std::optional<std::string> saved_;
};

IrfModule read_text(Run& run, const fs::path& dir, const std::string& text)
{
    test::write_file(dir / "i.irf", text);
    run.win.irf_file = (dir / "i.irf").string();
    read_irf_file(run);
    return run.pcr.irf;
}

// Every keyword, a comment, an unreadable value, then the resolution record
// which ends the reading.
TEST(IrfFile, EveryKeyword)
{
    auto dir = test::scratch_dir("irf_all");
    test::TestRun t;
    korvex::Run& run = *t;
    auto irf = read_text(run, dir,
                         "THRG 1 2 3   (the title record is not read)\r\n"
                         "! a comment\r\n"
                         "# another comment\r\n"
                         "JOBT neutrons\r\n"
                         "THRG 10.0 0.05 150.0\r\n"
                         "CTHM 0.8\r\n"
                         "RKK  0.1\r\n"
                         "  GEOM psd 250.0\r\n"
                         "PROF 5 0.35 0.02 0.01\r\n"
                         "ASYM 0.1 0.2 30.0\r\n"
                         "WAVE 1.5406 1.5444 0.5\r\n"
                         "CTHM abc\r\n"
                         "   0.01 -0.02 0.03 0.04 0.05 0.06\r\n"
                         "THRG 7 8 9\r\n");
    EXPECT_EQ(run.pcr.irf_read_ok, 1);
    EXPECT_EQ(irf.irf_job, 1);
    EXPECT_EQ(irf.irf_job_text.substr(0, 9), " neutrons");
    EXPECT_FLOAT_EQ(irf.irf_thrg[1], 10.0f);
    EXPECT_FLOAT_EQ(irf.irf_thrg[2], 0.05f);
    EXPECT_FLOAT_EQ(irf.irf_thrg[3], 150.0f);
    EXPECT_FLOAT_EQ(irf.irf_cthm, 0.8f); // "abc" leaves it as it was
    EXPECT_EQ(irf.irf_geom, 1);
    EXPECT_EQ(irf.irf_geom_text, "psd");
    EXPECT_FLOAT_EQ(irf.irf_psd, 250.0f);
    EXPECT_EQ(irf.irf_npr, 5);
    EXPECT_FLOAT_EQ(irf.irf_prof[1], 0.35f);
    EXPECT_FLOAT_EQ(irf.irf_prof[2], 0.02f);
    EXPECT_FLOAT_EQ(irf.irf_prof[3], 0.01f);
    EXPECT_FLOAT_EQ(irf.irf_asym[1], 0.1f);
    EXPECT_FLOAT_EQ(irf.irf_asym[3], 30.0f);
    EXPECT_FLOAT_EQ(irf.irf_lambda[1], 1.5406f);
    EXPECT_FLOAT_EQ(irf.irf_lambda[2], 1.5444f);
    EXPECT_FLOAT_EQ(irf.irf_lambda[3], 0.5f);
    EXPECT_FLOAT_EQ(irf.irf_resolution[1], 0.01f);
    EXPECT_FLOAT_EQ(irf.irf_resolution[2], -0.02f);
    EXPECT_FLOAT_EQ(irf.irf_resolution[3], 0.03f);
    EXPECT_FLOAT_EQ(irf.irf_resolution[4], 0.02f); // profile 5: X is the second profile value
    EXPECT_FLOAT_EQ(irf.irf_resolution[5], 0.05f);
    EXPECT_FLOAT_EQ(irf.irf_resolution[6], 0.06f);
}

// A record that is no keyword ends the reading as the resolution record,
// even when it holds no numbers; later records are not read.
TEST(IrfFile, UnknownRecordEndsReading)
{
    auto dir = test::scratch_dir("irf_unknown");
    test::TestRun t;
    korvex::Run& run = *t;
    auto irf = read_text(run, dir, "title\r\nCTHM 0.7\r\nFOO 1 2 3\r\nCTHM 0.9\r\n");
    EXPECT_EQ(run.pcr.irf_read_ok, 1);
    EXPECT_FLOAT_EQ(irf.irf_cthm, 0.7f);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(irf.irf_resolution[i], 0.0f);

    // An empty record right after the title is the resolution record too.
    test::TestRun t2;
    read_text(*t2, dir, "title\r\n\r\nCTHM 0.9\r\n");
    EXPECT_EQ(t2->pcr.irf_read_ok, 1);
    EXPECT_EQ(t2->pcr.irf.irf_cthm, 0.0f);
}

// The end of the file before a resolution record, and a file that cannot be
// opened: irf_read_ok stays 0, the values read so far remain.
TEST(IrfFile, EndOfFileAndMissingFile)
{
    auto dir = test::scratch_dir("irf_eof");
    test::TestRun t;
    korvex::Run& run = *t;
    auto irf = read_text(run, dir, "title\r\nWAVE 1.1 1.2 0.3\r\n! only a comment\r\n");
    EXPECT_EQ(run.pcr.irf_read_ok, 0);
    EXPECT_FLOAT_EQ(irf.irf_lambda[2], 1.2f);

    test::TestRun t2;
    t2->win.irf_file = (dir / "absent.irf").string();
    read_irf_file(*t2);
    EXPECT_EQ(t2->pcr.irf_read_ok, 0);
    EXPECT_TRUE(t2.kit.boxes.empty());
}

TEST(IrfFile, JobGeometryAndProfileCases)
{
    struct Case {
        const char* records; // between the title and the resolution record
        int job, geom, npr;
        float psd, prof1, x, y;
    };
    const Case cases[] = {
        // The job word is taken from its first non-blank character.
        {"JOBT neutrons", 1, 0, 0, 0, 0, 0.4f, 0.5f},
        {"JOBTneutrons", 1, 0, 0, 0, 0, 0.4f, 0.5f},
        {"JOBT NEUTRONS\r\nJOBT   xrays", 0, 0, 0, 0, 0, 0.4f, 0.5f},
        {"JOBT neutrons\r\nJOBT other", 1, 0, 0, 0, 0, 0.4f, 0.5f},
        // Geometry words are compared case-sensitively.
        {"GEOM psd 1.0\r\nGEOM Bragg", 0, 1, 0, 1.0f, 0, 0.4f, 0.5f},
        {"GEOM sync", 0, 3, 0, 0, 0, 0.4f, 0.5f},
        {"GEOM TRMB", 0, 2, 0, 0, 0, 0.4f, 0.5f},
        {"GEOM trmf 12.5", 0, 4, 0, 12.5f, 0, 0.4f, 0.5f},
        {"GEOM sync\r\nGEOM brag", 0, 0, 0, 0, 0, 0.4f, 0.5f},
        {"GEOM sync\r\nGEOM DEBYE", 0, 0, 0, 0, 0, 0.4f, 0.5f},
        // PROF needs all four values; profile 7 keeps the profile values.
        {"PROF 7", 0, 0, 0, 0, 0, 0.4f, 0.5f},
        {"PROF 5 0.3 0.2 0.1\r\nPROF 7 9 9 9", 0, 0, 7, 0, 0.3f, 0.4f, 0.5f},
        {"PROF 6 0.3 0.2 0.1", 0, 0, 6, 0, 0.3f, 0.2f, 0.1f},
        {"PROF 12 0.3 0.2 0.1", 0, 0, 12, 0, 0.3f, 0.2f, 0.5f},
    };
    auto dir = test::scratch_dir("irf_cases");
    for (const auto& c : cases) {
        test::TestRun t;
        auto irf = read_text(*t, dir,
                             std::string("title\r\n") + c.records + "\r\n0.1 0.2 0.3 0.4 0.5 0.6\r\n");
        EXPECT_EQ(t->pcr.irf_read_ok, 1) << c.records;
        EXPECT_EQ(irf.irf_job, c.job) << c.records;
        EXPECT_EQ(irf.irf_geom, c.geom) << c.records;
        EXPECT_EQ(irf.irf_npr, c.npr) << c.records;
        EXPECT_FLOAT_EQ(irf.irf_psd, c.psd) << c.records;
        EXPECT_FLOAT_EQ(irf.irf_prof[1], c.prof1) << c.records;
        EXPECT_FLOAT_EQ(irf.irf_resolution[4], c.x) << c.records;
        EXPECT_FLOAT_EQ(irf.irf_resolution[5], c.y) << c.records;
    }
}

// The U, V, W dialog: initial texts, empty fields, the plotting program's
// settings file.
TEST(InstrumentDialogs, UvwDialog)
{
    EnvGuard env;
    {
        ScriptedKit kit;
        auto run = make_run();
        run->win.kit = &kit;
        kit.script.push_back([](Dialog& d) {
            for (auto& item : d.items)
                if (item.kind == DialogItem::EditField) item.value = "";
            return id_ok;
        });
        dialog_box_u_v_w(*run);
        ASSERT_EQ(kit.dialogs.size(), 1u);
        const auto& items = kit.dialogs[0].items;
        ASSERT_GE(items.size(), 5u);
        EXPECT_EQ(run->pcr.dialog_ok, 1);
        EXPECT_EQ(run->pcr.user_u, 0.0f);
        EXPECT_EQ(run->pcr.user_v, 0.0f);
        EXPECT_FLOAT_EQ(run->pcr.user_w, 0.05f);
    }
    {
        test::TestRun t; // closed with Cancel
        dialog_box_u_v_w(*t);
        ASSERT_EQ(t.kit.dialogs.size(), 1u);
        const auto& items = t.kit.dialogs[0].items;
        EXPECT_EQ(items[0].text, "U:");
        EXPECT_EQ(items[0].value, "0");
        EXPECT_EQ(items[1].text, "V:");
        EXPECT_EQ(items[1].value, "0");
        EXPECT_EQ(items[2].text, "W:");
        EXPECT_EQ(items[2].value, "0.02");
        EXPECT_EQ(t->pcr.dialog_ok, 0);
    }
    {
        auto dir = test::scratch_dir("irf_vistorax");
        test::write_file(dir / "vistorax.set", "[plot]\r\n! MY RESOLUTION PARAMETERS (U,V,W)\r\n"
                                               "My resolution parameters (U,V,W) :\r\n"
                                               "! U V W\r\n0.004 -0.003 0.0125\r\n");
        setenv("VISTORAX", (dir.string() + "/").c_str(), 1);
        ScriptedKit kit;
        auto run = make_run();
        run->win.kit = &kit;
        kit.script.push_back([](Dialog& d) {
            d.items[1].value = "abc"; // V unreadable
            return id_ok;
        });
        dialog_box_u_v_w(*run);
        EXPECT_EQ(kit.dialogs[0].items[0].value, "0.004");
        EXPECT_EQ(kit.dialogs[0].items[2].value, "0.0125");
        EXPECT_EQ(run->pcr.dialog_ok, 0);
    }
}

// The diffractometer dialog: one group of nine radio buttons; each choice
// with its kind, follow-up dialogs where there are some.
TEST(InstrumentDialogs, DiffractometerChoices)
{
    EnvGuard env;
    struct Case {
        int selected;
        int kind, choice;
    };
    const Case cases[] = {{0, 0, 1}, {1, 0, 2}, {3, 1, 1}, {4, 1, 2}, {5, 1, 3}, {6, 1, 4}};
    for (const auto& c : cases) {
        ScriptedKit kit;
        auto run = make_run();
        run->win.kit = &kit;
        int sel = c.selected;
        kit.script.push_back([sel](Dialog& d) {
            for (auto& item : d.items)
                if (item.kind == DialogItem::RadioGroup) item.selected = sel;
            return id_ok;
        });
        int kind = -5, choice = -5;
        dialog_box_diffractometer(*run, kind, choice);
        EXPECT_EQ(kind, c.kind) << sel;
        EXPECT_EQ(choice, c.choice) << sel;
        ASSERT_EQ(kit.dialogs.size(), 1u);
        const Dialog& d = kit.dialogs[0];
        int groups = 0;
        for (const auto& item : d.items)
            if (item.kind == DialogItem::RadioGroup) {
                ++groups;
                ASSERT_EQ(item.choices.size(), 9u);
                EXPECT_EQ(item.choices[0], "  conventionnal powder diffractometer");
                EXPECT_EQ(item.choices[8], "  Read IRF file");
            }
        EXPECT_EQ(groups, 1);
    }

    // Own neutron diffractometer, resolution dialog confirmed.
    {
        ScriptedKit kit;
        auto run = make_run();
        run->win.kit = &kit;
        kit.script.push_back([](Dialog& d) {
            for (auto& item : d.items)
                if (item.kind == DialogItem::RadioGroup) item.selected = 7;
            return id_ok;
        });
        kit.script.push_back([](Dialog& d) {
            d.items[0].value = "0.1";
            d.items[1].value = "-0.2";
            d.items[2].value = "0.3";
            return id_ok;
        });
        int kind = 0, choice = 0;
        dialog_box_diffractometer(*run, kind, choice);
        EXPECT_EQ(kind, 1);
        EXPECT_EQ(choice, 5);
        EXPECT_FLOAT_EQ(run->pcr.user_v, -0.2f);
    }

    // Cancelled: kind and choice 0.
    {
        test::TestRun t;
        int kind = 3, choice = 3;
        dialog_box_diffractometer(*t, kind, choice);
        EXPECT_EQ(kind, 0);
        EXPECT_EQ(choice, 0);
    }
}

// "Read IRF file": the open-file dialog, then the file is read; the choice
// is -1 only when its resolution record was reached.
TEST(InstrumentDialogs, ReadIrfFileChoice)
{
    auto dir = test::scratch_dir("irf_pick");
    test::write_file(dir / "good.irf", "title\r\nWAVE 1.1 1.2 0.5\r\n0.1 0.2 0.3 0 0 0\r\n");
    test::write_file(dir / "short.irf", "title\r\nWAVE 1.1 1.2 0.5\r\n");
    for (const char* name : {"good.irf", "short.irf", ""}) {
        ScriptedKit kit;
        auto run = make_run();
        run->win.kit = &kit;
        if (*name) kit.pick = (dir / name).string();
        kit.script.push_back([](Dialog& d) {
            for (auto& item : d.items)
                if (item.kind == DialogItem::RadioGroup) item.selected = 8;
            return id_ok;
        });
        int kind = 5, choice = 5;
        dialog_box_diffractometer(*run, kind, choice);
        ASSERT_EQ(kit.open_titles.size(), 1u);
        EXPECT_EQ(kit.open_titles[0], "Select an IRF file (IRESO=1):|IRF files (IRESO=1)|*.IRF");
        EXPECT_EQ(kind, 0);
        EXPECT_EQ(choice, std::string(name) == "good.irf" ? -1 : 0) << name;
        if (*name) {
            EXPECT_EQ(run->win.irf_file, (dir / name).string());
        }
    }

    // With an IRF file already named, the last button is selected at first.
    test::TestRun t;
    t->win.irf_file = (dir / "good.irf").string();
    int kind = 0, choice = 0;
    dialog_box_diffractometer(*t, kind, choice);
    for (const auto& item : t.kit.dialogs[0].items)
        if (item.kind == DialogItem::RadioGroup) {
            EXPECT_EQ(item.selected, 8);
        }
}

} // namespace
} // namespace korvex

namespace korvex {
namespace {

// The real dialogs through the console kit, answers read from a file.
struct Console {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ConsoleKit kit{in, out, err, true};
    explicit Console(const std::string& answers)
    {
        std::fputs(answers.c_str(), in);
        std::rewind(in);
    }
    ~Console()
    {
        std::fclose(in);
        std::fclose(out);
        std::fclose(err);
    }
    std::string shown()
    {
        std::fflush(out);
        std::rewind(out);
        std::string text;
        for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
        return text;
    }
};

// Headings and radio buttons come in their order: the X-ray heading, its
// three buttons, the neutron heading, its five buttons, then the IRF file.
TEST(ConsoleDialogs, DiffractometerItemsInTheirOrder)
{
    EnvGuard env;
    Console c("\n2\n"); // keep the choice, Cancel
    auto run = make_run();
    run->win.kit = &c.kit;
    int kind = -5, choice = -5;
    dialog_box_diffractometer(*run, kind, choice);
    EXPECT_EQ(choice, 0);
    const std::string s = c.shown();
    const std::string in_order[] = {"X-Rays diffractometer:\n",
                                    "  1)   conventionnal powder diffractometer",
                                    "  3)   my X-Ray diffractometer",
                                    "Neutron diffractometer:\n",
                                    "  4)   G42 (LLB) l=2.343A",
                                    "  8)   my neutron diffractometer",
                                    "  9)   Read IRF file"};
    std::size_t at = 0;
    for (const auto& part : in_order) {
        const std::size_t found = s.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n" << s;
        at = found + part.size();
    }
}

// A lone "-" empties a field, an empty answer keeps its text; the prompt
// says so.  Three emptied U, V, W fields take the defaults U = V = 0 and
// W = 0.05.
TEST(ConsoleDialogs, DashEmptiesAFieldSoThatItTakesItsDefault)
{
    EnvGuard env;
    {
        Console c("-\n-\n-\n1\n"); // U, V, W emptied, OK
        auto run = make_run();
        run->win.kit = &c.kit;
        dialog_box_u_v_w(*run);
        EXPECT_EQ(run->pcr.dialog_ok, 1);
        EXPECT_EQ(run->pcr.user_u, 0.0f);
        EXPECT_EQ(run->pcr.user_v, 0.0f);
        EXPECT_FLOAT_EQ(run->pcr.user_w, 0.05f);
        EXPECT_NE(c.shown().find("W: [0.02] (- to empty): "), std::string::npos) << c.shown();
    }
    {
        Console c("0.3\n\n - \n1\n"); // U = 0.3, V kept, W emptied
        auto run = make_run();
        run->win.kit = &c.kit;
        dialog_box_u_v_w(*run);
        EXPECT_EQ(run->pcr.dialog_ok, 1);
        EXPECT_FLOAT_EQ(run->pcr.user_u, 0.3f);
        EXPECT_EQ(run->pcr.user_v, 0.0f);
        EXPECT_EQ(run->pcr.user_w, 0.0f);
    }
}

} // namespace
} // namespace korvex
