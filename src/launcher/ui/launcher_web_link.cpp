/*
 * Tests the address on every draw before offering it, so a refused one becomes plain text and
 * cannot reach the opening call.
 */
#include "launcher/ui/launcher_web_link.h"

#include "launcher/link_open.h"
#include "launcher/ui/launcher_widgets.h"

#include <imgui.h>

bool draw_web_link(const char* label, const char* address) {
    const char* text = label ? label : "";
    if (!launcher_link_openable(address)) {
        ImGui::TextUnformatted(text);
        return false;
    }
    const bool clicked = text_link(text);
    ui_hover_text(address);
    return clicked && launcher_open_link(address);
}
