// The Mods view in a running launcher over an in-memory mod provider: the installed-packages page, the
// features page, the option widgets, PLAY's commit and the author and project links.
#include "screens_fixture.h"

#include "common/fake_lobby.h"
#include "common/fake_mod_provider.h"
#include "common/test_util.h"
#include "launcher/launcher_mods.h"
#include "mods/mod_runtime.h"
#include "platform/dialog.h"
#include "platform/open_address.h"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;
using namespace screens_test;
using tessaly_test::FakeModFeature;
using tessaly_test::FakeModOption;
using tessaly_test::FakeModPackage;
using tessaly_test::FakeModProvider;
using tessaly_test::FakeModVersion;

// Where a phrase was drawn in this frame (the box around its glyphs), read back from the draw lists as
// Ctx::text() reads the texts. The n-th occurrence; an empty box when it was not drawn.
ImRect drawn_at(const std::string& phrase, int nth = 0) {
    // Glyphs are looked up in the first loaded font alone, so a phrase drawn with glyphs that have
    // other texture coordinates is not found.
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    // One box is kept per character: boxes[i] belongs to text[i], and the search result below is
    // used as an index into both. Whatever is appended to one must be appended to the other.
    std::string text;
    std::vector<ImRect> boxes;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        // A window that was not drawn this frame can still hold the vertices of an earlier frame.
        // Without this check a closed dialog's texts would still be found and clicked.
        if (!w->Active || w->Hidden) continue;
        const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
        // A glyph is four vertices in a row. Where no glyph starts at a vertex (frames, lines,
        // backgrounds) the scan moves on by one. After a match the loop body adds 3 and the loop
        // 1, so it lands on the vertex after the quad.
        for (int i = 0; i + 3 < v.Size; ++i) {
            const ImFontGlyph* g = nullptr;
            for (const ImFontGlyph& candidate : font->Glyphs) {
                // The corners run top left, top right, bottom right, bottom left. Exact float
                // comparison works because ImGui copies a glyph's texture coordinates into its
                // vertices unchanged; a glyph cut by clipping has other coordinates and is not
                // recognised.
                if (candidate.Visible && candidate.U0 == v[i].uv.x && candidate.V0 == v[i].uv.y &&
                    v[i + 1].uv.x == candidate.U1 && v[i + 2].uv.y == candidate.V1 && v[i + 3].uv.x == candidate.U0) {
                    g = &candidate;
                    break;
                }
            }
            // Characters outside ASCII are dropped from the text, so a phrase that contains one
            // cannot be found here.
            if (!g || g->Codepoint >= 0x80) continue;
            text += static_cast<char>(g->Codepoint);
            boxes.emplace_back(v[i].pos, v[i + 2].pos);
            i += 3;
        }
        // The line break ends a window's text, so a phrase cannot match across the end of one
        // window and the start of the next. Its empty box keeps the two lists aligned.
        text += '\n';
        boxes.emplace_back();
    }
    // A space is not a visible glyph and so is absent from the collected text. The phrase loses
    // its spaces too: "Select file" is searched as "Selectfile". A phrase also matches inside a
    // longer one, which is why callers sometimes need nth.
    std::string squeezed;
    for (char c : phrase) {
        if (c != ' ') squeezed += c;
    }
    size_t at = text.find(squeezed);
    // Counting starts at 0, so nth = 2 gives the third occurrence. The order is that of ImGui's
    // window list, and within a window that of its draw list.
    for (int k = 0; k < nth && at != std::string::npos; ++k) at = text.find(squeezed, at + 1);
    if (at == std::string::npos) return ImRect();
    ImRect box = boxes[at];
    // The union of the characters' boxes. Its centre is what click_text clicks, and the tests
    // derive the positions of neighbouring widgets from it.
    for (size_t i = at; i < at + squeezed.size(); ++i) box.Add(boxes[i]);
    return box;
}


// Clicks the middle of a drawn phrase; false (and nothing clicked) when it is not drawn.
bool click_text(Ctx& c, const std::string& phrase, int nth = 0) {
    const ImRect box = drawn_at(phrase, nth);
    // An empty box has no width. Returning false lets a step built on this function try again in
    // the next frame, so a text that appears late needs no extra wait.
    if (box.GetWidth() <= 0) return false;
    c.click(box.GetCenter());
    return true;
}

// Typed text, as SDL delivers it to a focused text field.
void type_text(Ctx& c, const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The event names the launcher's window, as an SDL event for that window would. The text is
    // cut to the fixed size of the event's buffer, so long input has to be sent in pieces.
    e.text.windowID = SDL_GetWindowID(c.platform.window);
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    SDL_PushEvent(&e);
}

// This ImGui reads a key's state once a frame: the release follows a frame after the press.
Step press_key(SDL_Keycode key) {
    // The step is called once a frame and may be copied as a std::function, so its state lives
    // behind a shared pointer. First call: key down, returns false and stays the current step.
    // Second call: key up, returns true and is done.
    auto pressed = std::make_shared<bool>(false);
    return [=](Ctx& c) {
        c.key(key, !*pressed);
        return std::exchange(*pressed, true);
    };
}

// A step that waits until the check holds (a few frames at most), then checks it once more for the record.
Step until(std::function<bool(Ctx&)> check, const char* what, int frames = 30) {
    // The budget is shared by copies of the step and is not refilled, so a step made here is good
    // for one use. With the default of 30 the check is tried 30 times; the thirtieth miss brings
    // the counter to 0 and records the failure.
    auto left = std::make_shared<int>(frames);
    return [=](Ctx& c) {
        if (check(c)) return true;
        if (--*left > 0) return false;
        ADD_FAILURE() << "never happened: " << what;
        // Later steps build on this one, so the run is given a result that ends it instead of
        // being left to fail on each of them. Returning true keeps this step from being called
        // again.
        c.model.result = kLauncherScriptEnd;
        return true;
    };
}

// A step that clicks a phrase once it is drawn.
Step click_on(const std::string& phrase, int nth = 0) {
    // The click itself is the check: it is tried until the phrase is drawn, and the first success
    // ends the step, so there is exactly one click. The lambda holds its own copy of the phrase.
    return until([=](Ctx& c) { return click_text(c, phrase, nth); }, phrase.c_str());
}

Step to_mods() {
    return once([](Ctx& c) { launcher_model_set_view(&c.model, kViewMods); });
}

FakeModVersion version(const std::string& v, const std::string& name) { return tessaly_test::fake_version(v, name); }
// A feature without a group is listed under the heading "General", which the features page test
// below relies on.
FakeModFeature feature(const std::string& id, const std::string& name, const std::string& group = "") {
    return tessaly_test::fake_feature(id, name, group);
}

RirazaLauncherCGameInfo game_with(FakeModProvider& provider) {
    // The returned struct points into the provider, which therefore has to outlive the launcher
    // run. The tests declare the provider before the game info for this reason.
    RirazaLauncherCGameInfo g = screens_game();
    g.mods = &provider.table;
    return g;
}

// One launcher run goes through the page in order: listing, search, version choice, a refused
// change, a refused file and an install. Later steps depend on the state left by earlier ones, so
// moving a step changes what the following ones see.
TEST(LauncherModScreens, PackagesPageOfAProviderWithoutFeatures) {
    FakeModProvider p;
    p.make_package_only();
    // Byte order and number order disagree for these two: at the third character '1' sorts before
    // '9', so 1.10.0 comes first in the version list although it is the higher number. The older
    // one is stored first, so the expected order cannot come from storage.
    FakeModVersion old = version("1.9.0", "Voxel World");
    FakeModVersion fresh = version("1.10.0", "Voxel World");
    fresh.description = "Rebuilds every stage";
    FakeModOption fog = tessaly_test::fake_option("fog", "Distance fog", RIRAZA_MOD_OPTION_BOOLEAN, "true");
    // The words "far plane" and "look" appear in neither the package's name nor its id nor the
    // option's name, so each search below can succeed through just the one field that holds it.
    fog.description = "Hides the far plane";
    fog.group = "Look";
    fresh.options = {fog};
    p.packages.push_back({"voxel", "1.10.0", {old, fresh}});
    FakeModVersion hud = version("2.0.0", "Wide HUD");
    hud.author = "Kim";
    // Pushed after voxel but listed before it, because rows are sorted by id: hud-wide is row 0
    // and voxel row 1. The second field is the selected version; a package can have one selected
    // and still be disabled, as the row's "[disabled]" shows.
    p.packages.push_back({"hud-wide", "2.0.0", {hud}});
    tessaly_test::TempDir dir;
    const std::string archive = (dir / "lights.psxmod").string();
    // Both files hold the same two bytes, so nothing but the extension tells them apart when the
    // picker returns them.
    const std::string wrong = (dir / "lights.zip").string();
    tessaly_test::write_text(archive, "PK");
    tessaly_test::write_text(wrong, "PK");
    // The fake provider is told what an install of this path yields, since the file's two bytes
    // describe no package. The key must be the very string the picker answers with.
    p.installable[archive] = {"lights", "", {version("0.1.0", "Lights")}};
    FakeZenity zenity;
    const RirazaLauncherCGameInfo game = game_with(p);

    const StepsRun run = run_steps(
        {to_mods(), texts([&](const std::string& t) {
             EXPECT_TRUE(drawn(t, "Install .psxmod"));
             EXPECT_FALSE(drawn(t, "Installed packages"));  // no page switch
             EXPECT_TRUE(drawn(t, "Wide HUD\n2.0.0  [disabled]"));
             EXPECT_TRUE(drawn(t, "Voxel World\n1.10.0"));
         }),
         once([](Ctx& c) { EXPECT_EQ(c.model.mod_show_packages, 1); }),
         // A search that matches only the id; then one that finds the option by its group.
         once([](Ctx& c) { std::snprintf(c.model.mod_search, sizeof c.model.mod_search, "HUD-W"); }),
         texts([](const std::string& t) {
             // "HUD-W" has a hyphen that the name "Wide HUD" lacks and differs in case from the id
             // hud-wide, so the row stays only if ids are searched without regard to case.
             EXPECT_TRUE(drawn(t, "Wide HUD"));
             EXPECT_FALSE(drawn(t, "Voxel World\n1.10.0"));
         }),
         once([](Ctx& c) {
             std::snprintf(c.model.mod_search, sizeof c.model.mod_search, "look");
             c.model.mod_package_selected = 1;  // voxel: packages are listed by id
         }),
         texts([](const std::string& t) {
             // The search applies to the options of a package as well: the voxel package stays
             // because one of its options matches, and that option is drawn in the detail pane.
             EXPECT_FALSE(drawn(t, "Wide HUD\n2.0.0"));
             EXPECT_TRUE(drawn(t, "Distance fog"));
         }),
         once([](Ctx& c) { std::snprintf(c.model.mod_search, sizeof c.model.mod_search, "far plane"); }),
         texts([](const std::string& t) { EXPECT_TRUE(drawn(t, "Distance fog")); }),
         once([](Ctx& c) { std::snprintf(c.model.mod_search, sizeof c.model.mod_search, "voxel"); }),
         texts([](const std::string& t) { EXPECT_TRUE(drawn(t, "Distance fog")); }),  // the package's id
         once([](Ctx& c) { c.model.mod_search[0] = '\0'; }),
         // Versions in byte order: 1.10.0 above 1.9.0; choosing one selects it.
         // "1.10.0" is drawn in the list, beside the name and in the combo.
         click_on("1.10.0", 2), texts([](const std::string& t) {
             // The list and the detail pane also draw "1.10.0", and the open combo is drawn after
             // them, so the last occurrence is the combo's. The assertion on nine is needed
             // because npos is the largest size_t and would let the comparison pass with 1.9.0
             // missing.
             const size_t ten = t.rfind("1.10.0"), nine = t.rfind("1.9.0");
             ASSERT_NE(nine, std::string::npos);
             EXPECT_LT(ten, nine);
         }),
         click_on("1.9.0"), until([&](Ctx&) { return p.package("voxel")->selected == "1.9.0"; }, "select 1.9.0"),
         // A refused change shows the provider's reason.
         once([&](Ctx&) { p.fail("enable", "Voxel World needs the retail BIOS"); }), click_on("Enabled"),
         until([](Ctx& c) { return std::string(c.model.mod_note) == "Voxel World needs the retail BIOS"; },
               "the refusal noted"),
         // The Install button: the one pattern made from the extension; a file of another type is refused.
         once([&](Ctx&) { zenity.answer(wrong); }), click_on("Install .psxmod"), wait_frames(3),
         once([&](Ctx&) {
             const auto calls = zenity.calls();
             // A failed ASSERT leaves just this lambda, which protects the indexing below. The
             // picker's first answer was the .zip, hence one file dialog followed by one warning
             // and no call to the provider's install.
             ASSERT_EQ(calls.size(), 2u);  // the dialog and the refusal
             EXPECT_EQ(calls[0][0], "--file-selection");
             EXPECT_EQ(calls[0][1], "--title=Install Mod Package");
             EXPECT_EQ(calls[0][2], "--file-filter=Tessaly mod package (.psxmod) | *.psxmod");
             EXPECT_EQ(calls[1][0], "--warning");
             EXPECT_EQ(p.calls("install"), 0);
             // The picker goes on giving the answer it was last given, so it has to be changed
             // before the next click on the button.
             zenity.answer(archive);
         }),
         click_on("Install .psxmod"),
         until([](Ctx& c) {
             return std::string(c.model.mod_note) == "Package installed. Changes apply when you press PLAY.";
         }, "the install noted"),
         texts([](const std::string& t) { EXPECT_TRUE(drawn(t, "Lights\n0.1.0")); })},
        nullptr, &game);
    EXPECT_TRUE(run.finished);
    // The provider records the changes asked of it in order, refused ones included. The first here
    // is the version choice and the last the install; the refused "Enabled" click lies between
    // them and is not compared.
    EXPECT_EQ(p.changes.front(), "select(voxel,1.9.0)");
    EXPECT_EQ(p.changes.back(), "install(" + archive + ")");
    // A provider without features must not be asked about them, not even for a count. The entry's
    // name is streamed so that a failure tells which call was made.
    for (const char* entry : {"feature_count", "feature_get", "feature_option_get", "feature_choice_get",
                              "feature_enable", "feature_set_option"}) {
        EXPECT_EQ(p.calls(entry), 0) << entry;
    }
}

// The dialog is gone through twice: Cancel must leave the provider untouched, and the second time
// the confirmed removal must reach it. Afterwards both panes have to cope with an empty list.
TEST(LauncherModScreens, RemovingAPackageAsksFirst) {
    FakeModProvider p;
    // This provider supports features although the package has none, so the view opens on the
    // features page and the test has to switch to "Installed packages" first.
    p.packages.push_back({"solo", "1.0.0", {version("1.0.0", "Solo Mod")}});
    const RirazaLauncherCGameInfo game = game_with(p);
    const StepsRun run = run_steps(
        {to_mods(), click_on("Installed packages"), click_on("Remove"),
         until([](Ctx&) { return dialog_open("Remove mod package?"); }, "the question"),
         texts([](const std::string& t) {
             EXPECT_TRUE(drawn(t, "Remove Solo Mod 1.0.0 from this installation?"));
         }),
         click_on("Cancel"), until([](Ctx&) { return !dialog_open("Remove mod package?"); }, "cancelled"),
         once([&](Ctx&) { EXPECT_EQ(p.calls("remove"), 0); }), click_on("Remove"),
         until([](Ctx&) { return dialog_open("Remove mod package?"); }, "asked again"),
         // Drawn "Remove"s: the pane's button, the dialog's title, its question and its button.
         click_on("Remove", 3), until([&](Ctx&) { return p.packages.empty(); }, "removed"),
         texts([](const std::string& t) {
             EXPECT_TRUE(drawn(t, "No matching packages."));
             EXPECT_TRUE(drawn(t, "Install or select a package to configure it."));
         }),
         once([](Ctx& c) { EXPECT_EQ(c.model.mod_package_selected, 0); })},
        nullptr, &game);
    EXPECT_TRUE(run.finished);
    // Comparing the whole list, and not just its last entry, also shows that opening the dialog
    // and cancelling it asked the provider for nothing.
    EXPECT_EQ(p.changes, std::vector<std::string>{"remove(solo,1.0.0)"});
}

TEST(LauncherModScreens, FeaturesPageListsSearchesAndSwitchesAll) {
    FakeModProvider p;
    FakeModFeature hidden = feature("night", "Night mode");
    hidden.list_only_when_enabled = true;
    FakeModFeature wide = feature("wide", "Widescreen", "Display");
    // A diagnostic that names a second feature. The pane draws it in parts under "Validation": the
    // resource on a line of its own, and the other package and feature joined as "hud / bigger".
    tessaly_test::FakeModDiagnostic clash;
    clash.message = "Widescreen moves the HUD that Bigger HUD scales";
    clash.resource = "hud.tim";
    clash.other_package = "hud";
    clash.other_feature = "bigger";
    wide.diagnostics = {clash};
    FakeModVersion a = version("1.0.0", "Alpha Pack");
    // Declaration order gives the indices used by mod_feature_selected: Banana 0, apple 1, Night
    // mode 2, Widescreen 3, Zoom 4. Sorting and grouping change the order on screen but not these
    // numbers, and "Enable all" works in this order too.
    a.features = {feature("b", "Banana"), feature("a", "apple"), hidden, wide, feature("z", "Zoom")};
    p.packages.push_back({"alpha", "1.0.0", {a}});
    const RirazaLauncherCGameInfo game = game_with(p);

    const StepsRun run = run_steps(
        {to_mods(), texts([](const std::string& t) {
             // General first, a capital B before a small a; the hidden feature is not listed while off.
             const size_t general = t.find("General"), banana = t.find("Banana"), apple = t.find("apple");
             ASSERT_NE(general, std::string::npos);
             EXPECT_LT(general, banana);
             EXPECT_LT(banana, apple);
             EXPECT_LT(apple, t.find("Display"));
             EXPECT_FALSE(drawn(t, "Night mode"));
             EXPECT_TRUE(drawn(t, "Features"));
         }),
         // The hidden feature's index (features in declaration order) still fills the detail pane.
         once([](Ctx& c) { c.model.mod_feature_selected = 2; }),
         texts([](const std::string& t) {
             // Being left out of the list does not make a feature unselectable: index 2 is valid
             // and the pane describes it with the package and version it comes from.
             EXPECT_TRUE(drawn(t, "Night mode"));
             EXPECT_TRUE(drawn(t, "From Alpha Pack 1.0.0"));
         }),
         once([](Ctx& c) { c.model.mod_feature_selected = 3; }),
         texts([](const std::string& t) {
             EXPECT_TRUE(drawn(t, "Validation"));
             EXPECT_TRUE(drawn(t, "Resource: hud.tim"));
             EXPECT_TRUE(drawn(t, "Also involved: hud / bigger"));
         }),
         once([](Ctx& c) { std::snprintf(c.model.mod_search, sizeof c.model.mod_search, "ANAN"); }),
         texts([](const std::string& t) {
             EXPECT_TRUE(drawn(t, "Banana"));
             // A list row is the feature's name with its package below, so the phrase with the
             // line break looks for Zoom's row and not for the word alone.
             EXPECT_FALSE(drawn(t, "Zoom\nAlpha Pack"));
         }),
         once([](Ctx& c) { std::snprintf(c.model.mod_search, sizeof c.model.mod_search, "nothing like it"); }),
         texts([](const std::string& t) { EXPECT_TRUE(drawn(t, "No matching features.")); }),
         once([](Ctx& c) { c.model.mod_search[0] = '\0'; }),
         // "Enable all" with the third of five changes refused: the first two are switched back.
         once([&](Ctx&) { p.fail("feature_enable", "Zoom clashes with Widescreen", 2); }), click_on("Enable all"),
         until([](Ctx& c) { return std::string(c.model.mod_note) == "Zoom clashes with Widescreen"; }, "refusal"),
         texts([](const std::string& t) { EXPECT_TRUE(drawn(t, "Zoom clashes with Widescreen")); }),
         click_on("Enable all"),
         until([](Ctx& c) { return std::string(c.model.mod_note) == "All mod features enabled. Changes apply on PLAY."; },
               "all on")},
        nullptr, &game);
    EXPECT_TRUE(run.finished);
    const std::vector<std::string> first_try(p.changes.begin(), p.changes.begin() + 5);
    // Banana and apple are switched on, the third call (Night mode, which "Enable all" includes
    // although it is not listed) is refused, and the two that succeeded are undone in reverse
    // order. The refused call is in the record too. Zoom and Widescreen are not reached.
    const std::vector<std::string> want = {"feature_enable(alpha,b,1)", "feature_enable(alpha,a,1)",
                                           "feature_enable(alpha,night,1)", "feature_enable(alpha,a,0)",
                                           "feature_enable(alpha,b,0)"};
    EXPECT_EQ(first_try, want);
    // The refusal was good for one call, so the second "Enable all" goes through for the five
    // features, the unlisted one included.
    for (const auto& f : p.selected_version("alpha")->features) EXPECT_TRUE(f.enabled) << f.id;
}

// A resource's format decides which picker opens, and its label, description and patterns become
// the picker's arguments. The fake picker records those arguments and answers with paths that the
// provider must then receive unchanged.
TEST(LauncherModScreens, ResourcesAskForTheirFileOrFolder) {
    FakeModProvider p;
    tessaly_test::TempDir dir;
    const std::string rom = (dir / "voxel.bin").string();
    tessaly_test::write_text(rom, "rom");
    FakeModFeature f = feature("voxel", "Voxel renderer");
    tessaly_test::FakeModResource dump;
    dump.id = "dump";
    dump.label = "Arcade dump";
    dump.description = "The arcade board's program ROM";
    dump.format = "Folder";  // not a folder format: a file is asked for
    // The list is split at commas and trimmed, and entries that are not plain patterns are
    // dropped: of these four, "*.bin" and "*.BIN2" remain and are joined with a space in the
    // filter expected below.
    dump.file_patterns = "*.bin, file:///etc/passwd,-x,*.BIN2";
    dump.file_description = "ROM dumps";
    tessaly_test::FakeModResource textures;
    textures.id = "tex";
    textures.label = "Texture folder";
    textures.format = "folder";
    // The order matters to the checks: resources[0] is the dump, asked for as a file, and
    // resources[1] the textures, asked for as a folder.
    f.resources = {dump, textures};
    FakeModVersion v = version("1.0.0", "Voxel");
    v.features = {f};
    p.packages.push_back({"voxel", "1.0.0", {v}});
    FakeZenity zenity;
    zenity.answer(rom);
    const RirazaLauncherCGameInfo game = game_with(p);

    const StepsRun run = run_steps(
        {to_mods(), texts([](const std::string& t) {
             // No step selects the feature: index 0 is selected from the start, so the pane shows
             // its resources as soon as the view opens.
             EXPECT_TRUE(drawn(t, "Required owner files"));
             EXPECT_TRUE(drawn(t, "Not selected"));
             EXPECT_TRUE(drawn(t, "Select folder"));
         }),
         click_on("Select file"),
         until([](Ctx& c) { return std::string(c.model.mod_note) == "Arcade dump verified. Changes apply on PLAY."; },
               "the choice noted"),
         texts([](const std::string& t) {
             EXPECT_TRUE(drawn(t, "Selected"));
             EXPECT_TRUE(drawn(t, "voxel.bin"));
             EXPECT_TRUE(drawn(t, "Change file"));
         }),
         once([&](Ctx&) { zenity.answer(dir.path().string()); }), click_on("Select folder"),
         until([&](Ctx&) { return !p.feature("voxel", "voxel")->resources[1].path.empty(); }, "the folder")},
        nullptr, &game);
    EXPECT_TRUE(run.finished);
    const auto calls = zenity.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The whole argument list is compared, so an extra argument would fail as well. The title is
    // the resource's label, and the filter is its file description, a bar and the patterns that
    // were kept.
    const std::vector<std::string> file_dialog = {"--file-selection", "--title=Arcade dump",
                                                  "--file-filter=ROM dumps | *.bin *.BIN2"};
    EXPECT_EQ(calls[0], file_dialog);
    EXPECT_EQ(calls[1][0], "--file-selection");
    EXPECT_EQ(calls[1][1], "--directory");
    EXPECT_EQ(p.feature("voxel", "voxel")->resources[0].path, rom);
    EXPECT_EQ(p.feature("voxel", "voxel")->resources[1].path, dir.path().string());
}

// Each kind of option gets its widget, and the checks read the provider's value after the input,
// so they cover the way from the mouse or keyboard through the widget to the provider.
TEST(LauncherModScreens, OptionWidgets) {
    FakeModProvider p;
    FakeModFeature f = feature("look", "Look");
    using tessaly_test::fake_option;
    FakeModOption shadows = fake_option("shadows", "Soft shadows", RIRAZA_MOD_OPTION_BOOLEAN, "false");
    FakeModOption palette =
        tessaly_test::fake_choice_option("palette", "Palette", "warm", {{"cold", "Cold blue"}, {"warm", "Warm amber"}});
    // Range 0 to 100 in steps of 5. Typing 33 gives 30, since a value between steps goes down to
    // the lower one (6 whole steps, not the nearer 35). Typing 150 is clamped to 100, and one
    // press of "-" then gives 95.
    FakeModOption distance = tessaly_test::fake_integer_option("distance", "Draw distance", "20", 0, 100, 5);
    // A value text with letters.
    FakeModOption zoom = tessaly_test::fake_integer_option("zoom", "Zoom level", "4x", 40, 100, 5);
    FakeModOption caption = fake_option("caption", "Caption", RIRAZA_MOD_OPTION_TEXT, "Hello");
    // A value no choice holds is shown as it is.
    FakeModOption mode = tessaly_test::fake_choice_option("mode", "Mode", "custom", {{"fast", "Fast"}});
    // The steps address options by their place here: shadows 0, palette 1, distance 2, zoom 3,
    // caption 4, mode 5. A new option belongs at the end, or the indices below have to change.
    f.options = {shadows, palette, distance, zoom, caption, mode};
    FakeModVersion v = version("1.0.0", "Looks");
    v.features = {f};
    p.packages.push_back({"looks", "1.0.0", {v}});
    const RirazaLauncherCGameInfo game = game_with(p);
    // The field of an option row: 260 points into the detail pane, on the label's line.
    auto field = [](const char* label, float x) {
        // The position is worked out when a step calls this, not when the list of steps is built,
        // as the pane and its texts exist only while the launcher runs. The label must be drawn at
        // that moment, because the height of the click comes from it.
        const ImGuiWindow* pane = child_window("##mod_feature_detail");
        return ImVec2(pane->Pos.x + x, drawn_at(label).GetCenter().y);
    };

    const StepsRun run = run_steps(
        {to_mods(), texts([](const std::string& t) {
             EXPECT_TRUE(drawn(t, "Warm amber"));  // the chosen entry's label
             // The label and the value are neighbours on one line and no separator is drawn
             // between them, so the text read back joins them.
             EXPECT_TRUE(drawn(t, "Zoom level40"));  // a value with letters starts at min
             EXPECT_TRUE(drawn(t, "Modecustom"));
         }),
         click_on("Soft shadows"),
         until([&](Ctx&) { return p.feature("looks", "look")->options[0].value == "true"; }, "the checkbox"),
         // Typed values are clamped and snapped when the field is left.
         once([&](Ctx& c) { c.click(field("Draw distance", 300)); }), wait_frames(2),
         once([](Ctx& c) { type_text(c, "33"); }), wait_frames(2), press_key(SDLK_RETURN),
         until([&](Ctx&) { return p.feature("looks", "look")->options[2].value == "30"; }, "33 as 30"),
         once([&](Ctx& c) { c.click(field("Draw distance", 300)); }), wait_frames(2),
         once([](Ctx& c) { type_text(c, "150"); }), wait_frames(2), press_key(SDLK_RETURN),
         until([&](Ctx&) { return p.feature("looks", "look")->options[2].value == "100"; }, "150 as 100"),
         // The "-" button steps at once.
         once([&](Ctx& c) {
             // The field is 230 wide from x = 260 and ends with the square "-" and "+" buttons.
             // Going back from the right edge past "+", the gap and half of "-" gives its centre:
             // with a frame height of 20 and a gap of 4, 490 - 20 - 4 - 10 = 456.
             const float frame = ImGui::GetFrameHeight();
             c.click(field("Draw distance", 260 + 230 - frame - ImGui::GetStyle().ItemInnerSpacing.x - frame / 2));
         }),
         until([&](Ctx&) { return p.feature("looks", "look")->options[2].value == "95"; }, "minus one step"),
         // The text field keeps what the player types while the option changes underneath.
         once([&](Ctx& c) { c.click(field("Caption", 480)); }),  // behind the text: typing appends wait_frames(2),
         once([&](Ctx& c) {
             type_text(c, "XY");
             // The provider's value changes while the field is being edited. The field must go on
             // showing its own text, and Return then writes "HelloXY" over this value. Once
             // editing is over, a change from outside shows again, as the "From outside" step
             // checks.
             p.feature("looks", "look")->options[4].value = "Changed elsewhere";
         }),
         texts([](const std::string& t) {
             EXPECT_TRUE(drawn(t, "HelloXY"));
             EXPECT_FALSE(drawn(t, "Changed elsewhere"));
         }),
         press_key(SDLK_RETURN),
         until([&](Ctx&) { return p.feature("looks", "look")->options[4].value == "HelloXY"; }, "the typed text"),
         once([&](Ctx&) { p.feature("looks", "look")->options[4].value = "From outside"; }),
         texts([](const std::string& t) { EXPECT_TRUE(drawn(t, "From outside")); }),
         // The choice list sets the value of the chosen entry.
         once([&](Ctx& c) { c.click(field("Palette", 300)); }), click_on("Cold blue"),
         until([&](Ctx&) { return p.feature("looks", "look")->options[1].value == "cold"; }, "the choice")},
        nullptr, &game);
    EXPECT_TRUE(run.finished);
}

TEST(LauncherModScreens, PlayCommitsTheSelectionForTheDisc) {
    FakeModProvider p;
    p.packages.push_back({"solo", "1.0.0", {version("1.0.0", "Solo")}});
    // The refusal applies to one commit: the first PLAY brings up the dialog and the second goes
    // through with nothing else changed.
    p.fail("commit", "The patch needs xdelta3, which is not installed");
    tessaly_test::TempDir dir;
    const std::string disc = (dir / "game.cue").string();
    tessaly_test::write_text(disc, "FILE \"game.bin\" BINARY\n");
    // The disc check's answer is shared between tests, so it is set back to its default before a
    // run that depends on a disc that can be played.
    disc_answer() = DiscAnswer{};
    const RirazaLauncherCGameInfo game = game_with(p);
    auto play = [](Ctx& c) {
        // PLAY is clicked by its distance from the window's bottom right corner, so the same step
        // works from the start view and from the Mods view. In a window of 1280 by 720 the click
        // lands at 1151, 659.
        c.click(static_cast<float>(c.platform.window_w) - 24 - 105, static_cast<float>(c.platform.window_h) - 61);
    };
    char out[512] = "";
    const StepsRun run = run_steps(
        {wait_frames(3), once(play),
         until([](Ctx& c) { return dialog_open("Cannot start with these mods"); }, "the refusal explained"),
         texts([](const std::string& t) { EXPECT_TRUE(drawn(t, "The patch needs xdelta3, which is not installed")); }),
         once([](Ctx& c) {
             // A refused commit must not end the launcher: the result still says running, and the
             // provider's reason is kept in the model for the dialog.
             EXPECT_EQ(c.model.result, kLauncherRunning);
             EXPECT_STREQ(c.model.mod_refusal, "The patch needs xdelta3, which is not installed");
         }),
         [](Ctx& c) { return click_text(c, "Show Mods"); }, wait_frames(3),
         once([](Ctx& c) {
             EXPECT_FALSE(dialog_open("Cannot start with these mods"));
             EXPECT_EQ(c.model.view, kViewMods) << "the dialog leads to the Mods view";
         }),
         once(play), wait_frames(30)},
        nullptr, &game, disc.c_str(), out, sizeof out);
    // A successful PLAY ends the run while the last wait is still counting, so the result is
    // checked here and not whether the steps finished. The 30 frames just leave room for the
    // launcher to close.
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_PLAY);
    EXPECT_STREQ(out, disc.c_str());
    // Both attempts are recorded, the refused one too, and both name the chosen disc.
    EXPECT_EQ(p.changes, (std::vector<std::string>{"commit(" + disc + ")", "commit(" + disc + ")"}));
}

TEST(LauncherModScreens, OnlyWebAddressesAreLinks) {
    tessaly_test::TempDir dir;
    const fs::path log = dir / "opened";
    const fs::path opener = dir / "opener";
    tessaly_test::write_text(opener, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> \"" + log.string() + "\"\necho >> \"" +
                                         log.string() + "\"\n");
    fs::permissions(opener, fs::perms::owner_all);
    // This setting holds for the whole process, so the test puts the usual program back at its
    // end.
    platform_open_address_set_program(opener.string());

    FakeModProvider p;
    p.make_package_only();
    FakeModVersion v = version("1.0.0", "Linked");
    v.author = "Ana, Lund and Dash";
    // Three authors in one line of text, their links matched by name: one https address, one file
    // address and one that looks like a command-line option. Just the first may become a link.
    v.author_links = {{"Ana", "https://example.org/ana"}, {"Lund", "file:///etc/passwd"}, {"Dash", "-rf"}};
    v.source_url = "http://example.org/project";
    p.packages.push_back({"linked", "1.0.0", {v}});
    const RirazaLauncherCGameInfo game = game_with(p);
    // The log does not exist until the opener has run once, so a missing file counts as nothing
    // opened.
    auto opened = [&]() { return fs::exists(log) ? tessaly_test::read_text(log) : std::string(); };

    const StepsRun run = run_steps(
        {to_mods(), texts([](const std::string& t) { EXPECT_TRUE(drawn(t, "by:Ana,LundandDash")); }),
         click_on("Lund"), click_on("Dash"), wait_frames(10), once([&](Ctx&) { EXPECT_EQ(opened(), ""); }),
         click_on("Ana"), until([&](Ctx&) { return !opened().empty(); }, "the author's page", 200),
         click_on("Project page"),
         until([&](Ctx&) { return opened().find("project") != std::string::npos; }, "the project page", 200)},
        nullptr, &game);
    platform_open_address_set_program("xdg-open");
    EXPECT_TRUE(run.finished);
    // The opener runs as a separate program and may write late, which is why the waits above allow
    // 200 frames. Comparing the complete log at the end also catches a call for Lund or Dash that
    // came after the early check.
    EXPECT_EQ(opened(), "1|https://example.org/ana|\n1|http://example.org/project|\n");
}

// The host changes mods from inside the room. A change that the provider accepts is passed on to
// the lobby, while a refused one leaves a note in the dialog and is not announced.
TEST(LauncherModScreens, LobbyHostPicksTheMatchsMods) {
    FakeModProvider p;
    FakeModFeature voxels = feature("voxels", "Voxel stages");
    voxels.enabled = true;
    voxels.options = {tessaly_test::fake_integer_option("distance", "Draw distance", "40", 0, 100, 5)};
    FakeModFeature secret = feature("secret", "Secret level");
    secret.list_only_when_enabled = true;
    FakeModVersion v = version("1.0.0", "Voxel World");
    v.features = {voxels, feature("hud", "Bigger HUD"), secret};
    p.packages.push_back({"voxel", "1.0.0", {v}});
    tessaly_test::FakeLobby lobby;
    // The lobby is already joined when the launcher starts, so the room opens by itself and the
    // first step just waits for it.
    lobby.in_lobby = true;
    lobby.is_host = true;
    lobby.members = {tessaly_test::FakeLobby::member(0, "Ana", true, true),
                     tessaly_test::FakeLobby::member(1, "Kim")};
    RirazaLauncherCGameInfo game = game_with(p);
    game.netplay_available = 1;
    game.netplay = &lobby.table;
    // The feature switch stands left of the feature's name (the n-th drawn: the room's summary may name it).
    auto switch_of = [](const char* name, int nth = 0) {
        const ImRect box = drawn_at(name, nth);
        // The switch is a square as high as a frame, one item spacing left of the name. With the
        // name at x = 200, a spacing of 8 and a frame height of 20, the click goes to 200 - 8 - 10
        // = 182.
        return ImVec2(box.Min.x - ImGui::GetStyle().ItemSpacing.x - ImGui::GetFrameHeight() / 2, box.GetCenter().y);
    };

    const StepsRun run = run_steps(
        {until([](Ctx&) { return dialog_open("LOBBY"); }, "the room"),
         texts([](const std::string& t) { EXPECT_TRUE(drawn(t, "Mods: Voxel stages")); }),
         once([](Ctx& c) { c.model.lobby_mods_open = 1; }),
         until([](Ctx&) { return dialog_open("Lobby Mods"); }, "the mods dialog"),
         texts([](const std::string& t) {
             EXPECT_TRUE(drawn(t, "Bigger HUD(Voxel World 1.0.0)"));
             EXPECT_TRUE(drawn(t, "Draw distance"));  // the options of a feature that is on
             EXPECT_FALSE(drawn(t, "Secret level"));
         }),
         once([&](Ctx& c) { c.click(switch_of("Bigger HUD")); }),
         until([&](Ctx&) { return lobby.count("mods_changed") == 1; }, "the lobby told"),
         once([&](Ctx&) {
             EXPECT_TRUE(p.feature("voxel", "hud")->enabled);
             // The refusal is set up only after the first switch has gone through, or it would hit
             // that one instead of the attempt to switch off Voxel stages.
             p.fail("feature_enable", "Voxel stages cannot be switched off mid-lobby");
         }),
         wait_frames(2), once([&](Ctx& c) { c.click(switch_of("Voxel stages", 1)); }),
         until([](Ctx& c) { return c.model.mod_note[0] != '\0'; }, "the refusal noted"),
         texts([](const std::string& t) {
             EXPECT_TRUE(drawn(t, "Voxel stages cannot be switched off mid-lobby"));
             // The summary names the first enabled feature and counts the rest: Voxel stages and
             // Bigger HUD are on, which gives "+1 more". The refused switch-off leaves it
             // unchanged.
             EXPECT_TRUE(drawn(t, "Mods: Voxel stages +1 more"));
         })},
        nullptr, &game);
    EXPECT_TRUE(run.finished);
    // The count is still 1 after the refused change, so the other players are not told of
    // something that did not happen.
    EXPECT_EQ(lobby.count("mods_changed"), 1);
    EXPECT_TRUE(p.feature("voxel", "voxels")->enabled);
}

// The Mods view on the program's own mod system: an archive installed through the picker is listed, a
// feature switched on, and PLAY commits the choice into the mods folder's state file.
TEST(LauncherModScreens, TheRealProviderInstallsEnablesAndCommits) {
    tessaly_test::TempDir dir;
    const fs::path mods = dir / "mods", archive = dir / "lights.psxmod", manifest = dir / "manifest.toml";
    std::string error;
    // The mod system starts on an empty folder inside the temporary directory. Nothing below can
    // work without it, so a failure stops the test and prints the reason.
    ASSERT_TRUE(TessalyV4::mod_runtime_initialize(mods, "SLUS-00001", 0x80010000, "", &error)) << error;
    // The smallest package this test needs: one target that fits any game and one feature. The id
    // and version come back below as the folder names under packages/.
    tessaly_test::write_text(manifest, "format_version = 5\nid = \"lights\"\nversion = \"1.0.0\"\nname = \"Bright Lights\"\n"
                                       "[[target]]\ngame_id = \"*\"\n"
                                       "[[feature]]\nid = \"glow\"\nname = \"Glowing lamps\"\n");
    // Python's zipfile writes the archive, as any packer would.
    const tessaly_test::ProgramRun packed = tessaly_test::run_program(
        "/usr/bin/python3", dir.path(),
        {"-c", "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "    z.write(sys.argv[2], 'manifest.toml')\n",
         archive.string(), manifest.string()});
    ASSERT_EQ(packed.status, 0) << packed.output;
    const std::string disc = (dir / "game.cue").string();
    tessaly_test::write_text(disc, "FILE \"game.bin\" BINARY\n");
    disc_answer() = DiscAnswer{};
    FakeZenity zenity;
    zenity.answer(archive.string());
    RirazaLauncherCGameInfo game = screens_game();
    // From here on the launcher talks to the program's own provider through the same table of
    // functions that the fake fills in the other tests.
    game.mods = TessalyV4::mod_runtime_launcher_provider();
    auto play = [](Ctx& c) {
        c.click(static_cast<float>(c.platform.window_w) - 24 - 105, static_cast<float>(c.platform.window_h) - 61);
    };
    char out[512] = "";
    const StepsRun run = run_steps(
        {to_mods(), click_on("Install .psxmod"),
         until([](Ctx& c) { return std::string(c.model.mod_note) == "Package installed. Changes apply when you press PLAY."; },
               "the install noted"),
         texts([](const std::string& t) { EXPECT_TRUE(drawn(t, "Glowing lamps")); }), click_on("Installed packages"),
         texts([](const std::string& t) { EXPECT_TRUE(drawn(t, "Bright Lights\n1.0.0")) << t; }),
         click_on("Features"), click_on("Enable all"),
         until([](Ctx& c) { return std::string(c.model.mod_note) == "All mod features enabled. Changes apply on PLAY."; },
               "the feature on"),
         once(play), wait_frames(30)},
        nullptr, &game, disc.c_str(), out, sizeof out);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_PLAY);
    EXPECT_STREQ(out, disc.c_str());
    // Installing unpacks the archive into packages/<id>/<version>/.
    EXPECT_TRUE(fs::is_regular_file(mods / "packages/lights/1.0.0/manifest.toml"));
    // The state file is read after the launcher has ended, so it shows what was written to disk
    // and not what the view had in memory.
    const std::string state = tessaly_test::read_text(mods / "state.toml");
    EXPECT_NE(state.find("glow"), std::string::npos) << state;
    EXPECT_NE(state.find("enabled = true"), std::string::npos) << state;
    EXPECT_FALSE(TessalyV4::mod_runtime_fingerprint().empty()) << "PLAY committed the plan";
}

}  // namespace
