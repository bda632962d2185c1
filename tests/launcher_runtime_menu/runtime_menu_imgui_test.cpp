// The in-game menu's Dear ImGui renderer driven through ImGui's input without a window or a GPU: text
// entry commits with Enter and is dropped with Escape, and "Resume" closes the menu.
#include "launcher/runtime_menu/riraza_runtime_ui.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <string>

namespace {

// Slots in io.KeysDown. ImGui learns what they mean from the KeyMap entries in SetUp, so they need
// only be distinct and inside the array.
constexpr int kEnterKey = 13;
constexpr int kEscapeKey = 27;

// The callbacks ignore their user pointer and work on these globals, which is why SetUp puts them
// back for each test.
std::string g_name = "Ann";
int g_saved = 0;
int get_text(void*, const RirazaRuntimeUiItem*, char* buffer, size_t capacity) {
    std::snprintf(buffer, capacity, "%s", g_name.c_str());
    return 1;
}
int set_text(void*, const RirazaRuntimeUiItem*, const char* text) {
    g_name = text;
    return 1;
}
void on_saved(void*) { ++g_saved; }

const RirazaRuntimeUiItem kItems[] = {
    {"player.name", "Player", "Name", "Shown to the other players.", RIRAZA_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0,
     nullptr},
};

class RuntimeMenuImGui : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(960, 600);
        io.DeltaTime = 1.0f / 60.0f;
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
        io.KeyMap[ImGuiKey_Escape] = kEscapeKey;
        // Asking for the pixels builds the font atlas, which NewFrame requires; the picture itself
        // is not used.
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        RirazaRuntimeUiConfig c{};
        c.items = kItems;
        c.item_count = 1;
        c.get_text = &get_text;
        c.set_text = &set_text;
        c.on_saved = &on_saved;
        c.platform_id = "psx";
        ui_ = riraza_runtime_ui_create(&c);
        ASSERT_NE(ui_, nullptr);
        g_name = "Ann";
        g_saved = 0;
    }
    void TearDown() override {
        // The menu goes first, while the ImGui context it draws with still exists.
        riraza_runtime_ui_destroy(ui_);
        ImGui::DestroyContext();
    }

    void frame() {
        ImGui::NewFrame();
        riraza_runtime_ui_render_imgui(ui_);
        ImGui::Render();
    }
    // One frame sees the key down and the next sees it up, so a later press of the same key counts
    // as a new one.
    void key(int index) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[index] = true;
        frame();
        io.KeysDown[index] = false;
        frame();
    }
    // Starts editing the name as the accept button would.
    void edit() {
        riraza_runtime_ui_open(ui_);
        riraza_runtime_ui_enter_section(ui_, 0);
        riraza_runtime_ui_handle_input(ui_, RIRAZA_RUNTIME_UI_EVENT_ACCEPT, 1, 0);
        ASSERT_EQ(riraza_runtime_ui_wants_text_input(ui_), 1);
        EXPECT_EQ(ui_->text, g_name);
        // ImGui's value for "no mouse", so that hovering cannot influence the frames.
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        frame();
        frame();  // the field has taken the keyboard focus
    }

    RirazaRuntimeUi* ui_ = nullptr;
};

TEST_F(RuntimeMenuImGui, EnterCommitsTheTextAndEscapeDropsIt) {
    edit();
    // Characters are queued and reach the field in the next frame, so a frame has to run before
    // the key that ends the entry.
    ImGui::GetIO().AddInputCharactersUTF8("Bo");
    frame();
    key(kEnterKey);
    EXPECT_EQ(g_name, "Bo") << "typing replaced the selected text";
    EXPECT_EQ(g_saved, 1);
    EXPECT_STREQ(ui_->status, "Saved");
    EXPECT_EQ(ui_->text_active, 0);

    edit();
    ImGui::GetIO().AddInputCharactersUTF8("Cy");
    frame();
    key(kEscapeKey);
    EXPECT_EQ(ui_->text_active, 0);
    // Neither the name nor the save count moves: "Cy" never reached the host.
    EXPECT_EQ(g_name, "Bo");
    EXPECT_EQ(g_saved, 1);
}

TEST_F(RuntimeMenuImGui, ResumeClosesTheMenu) {
    riraza_runtime_ui_open(ui_);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
    frame();
    const ImGuiWindow* w = ImGui::FindWindowByName("##recomp-runtime-ui");
    ASSERT_NE(w, nullptr);
    // "Resume" sits at the right end of the footer, under the items' panel and a separator.
    const ImGuiWindow* items = nullptr;
    // ImGui names a child window after its parent and its own id, so the panel is found by the
    // part of the name that is known.
    for (const ImGuiWindow* c : ImGui::GetCurrentContext()->Windows) {
        if (std::string(c->Name).find("/##items_") != std::string::npos) items = c;
    }
    ASSERT_NE(items, nullptr);
    const float spacing = 8.0f;  // the menu's item spacing
    // Down from the panel: one spacing, the 1-point separator, another spacing, then half a
    // button, so 17 points plus half the frame height. Across: 24 of padding and 20 into the
    // button.
    io.MousePos = ImVec2(w->Pos.x + w->Size.x - 24 - 20,
                         items->Pos.y + items->Size.y + 2 * spacing + 1 + ImGui::GetFrameHeight() / 2);
    // The button has to be hovered before the press, and it acts on the release, so each state
    // gets its own frame.
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_EQ(riraza_runtime_ui_is_open(ui_), 0);
}

}  // namespace
