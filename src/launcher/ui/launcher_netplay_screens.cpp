// The netplay screens as drawn: the lobby list of the Netplay view, the Host Lobby dialog and the lobby
// room ("LOBBY") with its Lobby Settings, Lobby Mods and "Swap seats?" dialogs. What they do lives in
// launcher_lobby.cpp; here are the widgets and the texts they show.
#include "launcher/launcher_mods.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_text.h"
#include "launcher/ui/launcher_dialogs.h"
#include "launcher/ui/launcher_lobby.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

namespace {

using Table = RirazaLauncherCNetplayCallbacks;

// Shown in place of a value that is not known or does not apply: a lobby without a game name, a
// negative latency, an open seat or the local player's own latency.
constexpr const char* kDash = "\u2014";
// Row heights are handed to TableNextRow with the cell padding included, so cell contents work
// with the height less twice the vertical padding. In the lobby list that is 48 - 2 * 6 = 36.
constexpr float kListRowH = 48.0f;
constexpr float kSeatRowH = 42.0f;
constexpr float kTipWrap = 360.0f;
// The drag source and the drop target in draw_lobby_seat_row must name the same type, or ImGui
// never delivers the payload. ImGui limits a payload type name to 32 characters.
constexpr const char* kSeatPayload = "NETPLAY_MEMBER_SLOT";

constexpr const char* kPublicIpHelp =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the Port "
    "shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join Direct with "
    "your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP Address.\n\nRouter "
    "menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";
// Starts with a line break because bios_note appends it directly to its first sentence.
constexpr const char* kBiosNoteTail = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";

// The help texts of Lobby Settings say what Play computes at match start (np_auto_input_delay and
// np_auto_input_prediction); keep them in step with those rules.
constexpr const char* kRollbackTip =
    "Off (default): invent missing remote inputs and correct with rollback episodes (match_caps.rollback=1).\n\nOn: "
    "force delay-sync for the match. Manual Input Prediction is locked out; only Input Delay applies.";
constexpr const char* kManualDelayTip =
    "Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\nOn: use "
    "the frame value to the right for every player.";
// By the text's delay-sync formula a latency of 100 ms gives ceil(100 / 33) + 3 = 7 frames. The
// stated maximum of 20 is also the upper limit of the manual field in lobby_settings_dialog.
constexpr const char* kInputDelayHelp =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from the highest "
    "peer latency t:\n  t up to 49 ms \u2192 3, up to 79 \u2192 4, up to 119 \u2192 6,\n  up to 159 \u2192 7, up to "
    "199 \u2192 8, up to 259 \u2192 9, above \u2192 10.\nForced TURN (lobby latency underestimates the relay path):\n"
    "  t up to 119 ms \u2192 7, up to 159 \u2192 8, up to 219 \u2192 9, above \u2192 10.\n\nWith delay-sync (Disable "
    "Rollback on), auto D covers the latency at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(t / 33) + 3  (4 when no "
    "latency is known, max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.";
constexpr const char* kManualPredictionTip =
    "Rollback invent runway P. Off (default): the host sets P = D + 4 at match start. On: use the frame value to the "
    "right.\n\nLocked when Disable Rollback is on (delay-sync).";
// By the text's rule D = 9 gives P = 13, while D = 14 would give 18 and is held at 16. The manual
// field in lobby_settings_dialog stops at the same 16.
constexpr const char* kInputPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = D + 4 (at most 16), set at match start.\nManual: keep "
    "the same relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the "
    "buffer refills; sustained freezes raise delay.";
constexpr const char* kMultitapAnalogTip =
    "Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). Off = faithful "
    "digital taps. Peers apply the host setting at launch.";

// The callbacks in this table are optional. That is why the drawing code tests a pointer before it
// calls it and falls back to a value of the model or a neutral default.
const Table* table(const LauncherModel* m) { return launcher_netplay_table(m); }

// Multiplies the brightness and leaves alpha alone. A factor below 1 darkens; above 1 it lightens,
// with each channel held at 1, so 0.9 * 1.15 = 1.035 becomes 1.
ImVec4 scaled(const LauncherColor& c, float f) {
    return ImVec4(std::min(c.r * f, 1.0f), std::min(c.g * f, 1.0f), std::min(c.b * f, 1.0f), c.a);
}

// A read-only text field whose text can be selected and copied.
void np_copyable_readonly_input(const char* label, char* buffer, size_t size, const LauncherTheme& th) {
    // One colour serves the idle, hovered and active frame, so the field does not light up as if
    // it could be edited. The pop below must match the four pushes.
    const ImVec4 frame = scaled(th.raised, 0.65f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui_color(th.text_muted));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
    ImGui::InputText(label, buffer, size, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(4);
}

// Moves the cursor down so that content of height h sits in the middle of a cell of height cell_h.
void centre_vertically(float cell_h, float h) {
    // Half of the spare height goes above the content: a 30 high button in a 36 high cell moves
    // down by 3. Content taller than the cell stays where it is instead of moving up into the row
    // above.
    const float offset = (cell_h - h) / 2.0f;
    if (offset > 0.0f) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + offset);
}

// Measures against the width left from the cursor, which inside a table is the current column. It
// must therefore run after the column is selected and before the item is drawn.
void centre_horizontally(float w) {
    const float offset = (ImGui::GetContentRegionAvail().x - w) / 2.0f;
    if (offset > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
}

// Centres by the height of a single text line, so the text is expected to hold no line breaks.
void cell_text(float cell_h, const LauncherColor& color, const char* text) {
    centre_vertically(cell_h, ImGui::GetTextLineHeight());
    ui_text_colored(color, text);
}

// --- Lobby list ----------------------------------------------------------------------------------------

void lobby_row(LauncherModel* m, const LauncherTheme& th, const Table* t, int index) {
    // The caller has already tested list_get. An entry the provider does not deliver returns here,
    // before the table row is begun and the ID is pushed, so it leaves neither an empty row nor an
    // unbalanced ID stack.
    RirazaLauncherCNetplayLobby row{};
    if (!t->list_get(t->user, index, &row)) return;
    // One byte longer than the fields, which leaves room for the terminator even when a field is
    // filled to its last byte.
    char name[sizeof row.name + 1], game[sizeof row.game + 1];
    safe_copy_field(name, row.name);
    safe_copy_field(game, row.game);
    const float pad_y = ImGui::GetStyle().CellPadding.y;
    const float inner_h = kListRowH - 2.0f * pad_y;
    ImGui::TableNextRow(ImGuiTableRowFlags_None, kListRowH);
    // The row index keeps the repeated labels "##lobby_row" and "Join" apart. Without it ImGui
    // would take the buttons of different rows for the same item.
    ImGui::PushID(index);

    ImGui::TableSetColumnIndex(0);
    // The selectable is drawn first and covers the whole row, so the cursor is remembered here and
    // put back afterwards to write the title on top of it. AllowItemOverlap lets the Join button
    // drawn later still receive the mouse.
    const ImVec2 cell = ImGui::GetCursorPos();
    const bool selected = m->selected_lobby == index;
    if (ImGui::Selectable("##lobby_row", selected,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                              ImGuiSelectableFlags_AllowDoubleClick,
                          ImVec2(0.0f, inner_h))) {
        // The selection is stored before the double-click test because np_join_selected receives
        // only the model. The status is cleared before it too, so a message written by the join
        // attempt is not wiped.
        m->selected_lobby = index;
        m->netplay_status[0] = '\0';
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
    }
    // The tag follows the name, so a locked lobby of kind 1 called "Friday" reads "Friday
    // [ZUV-Orov] [locked]". If the title outgrows its 96 bytes, snprintf cuts it at the end, which
    // means the tag goes first.
    const char* tag = row.lobby_kind == 1 ? (row.locked ? "  [ZUV-Orov] [locked]" : "  [ZUV-Orov]")
                                          : (row.locked ? "  [locked]" : "");
    char title[96];
    std::snprintf(title, sizeof title, "%s%s", name[0] ? name : "Unnamed lobby", tag);
    ImGui::SetCursorPos(cell);
    cell_text(inner_h, th.text, title);

    ImGui::TableSetColumnIndex(1);
    cell_text(inner_h, th.text_muted, game[0] ? game : kDash);

    ImGui::TableSetColumnIndex(2);
    char players[32];
    std::snprintf(players, sizeof players, "%d / %d", row.players, row.max_players);
    cell_text(inner_h, th.text, players);

    ImGui::TableSetColumnIndex(3);
    char latency[32];
    std::snprintf(latency, sizeof latency, "%d ms", row.latency_ms);
    // A negative latency means that it is not known; the formatted number is then ignored and a
    // muted dash is drawn.
    cell_text(inner_h, row.latency_ms < 0 ? th.text_muted : th.text, row.latency_ms < 0 ? kDash : latency);

    ImGui::TableSetColumnIndex(4);
    const bool disc_ok = launcher_model_netplay_disc_ok(m);
    centre_vertically(inner_h, 30.0f);
    centre_horizontally(72.0f);
    ImGui::BeginDisabled(!disc_ok);
    const bool join = ImGui::Button("Join", ImVec2(72.0f, 30.0f));
    ImGui::EndDisabled();
    // Button returns false while it is disabled, so a press is read from the mouse itself. ImGui
    // also reports no hover on a disabled item unless AllowWhenDisabled is given. Both checks
    // refer to the last item, so no other widget may come between the button and this block.
    if (!disc_ok) {
        const char* why = m->disc_result.note[0] ? m->disc_result.note : "Mount the supported .cue dump before joining.";
        ui_hover_text(why);
        // A press on the disabled button says why in the status line.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            np_join_row(m, index);
        }
    } else if (join) {
        np_join_row(m, index);
    }
    ImGui::PopID();
}

}  // namespace

// Draws one frame of the lobby list. np_list_frame runs first and decides whether there is
// anything to draw; when it says no, the function leaves before the child window is begun, so
// nothing has to be ended. The rows are fetched from the callback table again in every frame and
// no copy is kept here.
void draw_netplay(LauncherModel* m, const LauncherTheme& th) {
    if (!np_list_frame(m)) return;
    const Table* t = table(m);
    ui_begin_clear_child("netplay_lobbies", ImVec2(0.0f, 0.0f));
    ui_text_colored(th.accent, "LOBBIES");
    if (m->netplay_status[0]) ui_text_wrapped_colored(th.warn, m->netplay_status);
    // The padding must be in place before the table begins and stay until its rows are drawn.
    // lobby_row reads the 6 back from the style, and the row for an empty list counts on it with
    // its fixed 12.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14.0f, 6.0f));
    if (ImGui::BeginTable("netplay_lobby_table", 5,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Game", ImGuiTableColumnFlags_WidthStretch, 0.7f);
        ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 72.0f);
        ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72.0f);
        ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 88.0f);
        ImGui::TableHeadersRow();
        // Without list_count the list counts as empty, and a negative count takes the same branch
        // below.
        const int count = t->list_count ? t->list_count(t->user) : 0;
        if (count < 1) {
            // Without an in_lobby callback, a running direct lobby decides the wording. A player
            // who is already in a lobby is not told to host one.
            const bool in_lobby = t->in_lobby ? t->in_lobby(t->user) != 0 : m->direct_lobby != 0;
            ImGui::TableNextRow(ImGuiTableRowFlags_None, kListRowH);
            ImGui::TableSetColumnIndex(0);
            cell_text(kListRowH - 12.0f, th.text_muted, in_lobby ? "No other lobbies." : "No lobbies yet - host one.");
            for (int c = 1; c < 5; ++c) ImGui::TableSetColumnIndex(c);
        } else if (t->list_get) {
            // lobby_row calls list_get without testing it, so it may be reached only through this
            // branch.
            for (int i = 0; i < count; ++i) lobby_row(m, th, t, i);
        }
        // EndTable belongs to a BeginTable that returned true, while the style pop and EndChild
        // below run in either case because their counterparts always ran.
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

// --- Host Lobby ----------------------------------------------------------------------------------------

namespace {

// Shows the lobby type and hands it back through kind. The value is read from the table in every
// frame, and anything but 1 counts as 0, which keeps it a valid index into the two labels. A new
// choice is sent with lobby_kind_set and also kept in kind for the rest of this frame.
void host_lobby_kind(LauncherModel* m, const LauncherTheme& th, const Table* t, int* kind) {
    static const char* const kKinds[] = {"Standard \u2014 1 console, 2 players", "ZUV-Orov \u2014 2 consoles, 4 players"};
    *kind = t->lobby_kind_get ? (t->lobby_kind_get(t->user) == 1 ? 1 : 0) : 0;
    ui_text_colored(th.text_muted, "Lobby Type");
    ImGui::SetNextItemWidth(220.0f);
    if (ImGui::BeginCombo("##host_lobby_kind", kKinds[*kind])) {
        for (int k = 0; k < 2; ++k) {
            if (ImGui::Selectable(kKinds[k], k == *kind)) {
                *kind = k;
                if (t->lobby_kind_set) t->lobby_kind_set(t->user, k);
            }
        }
        ImGui::EndCombo();
    }
    if (*kind == 1) {
        ImGui::SameLine();
        ui_text_colored(th.text_muted, "P1/P2 on console A, P3/P4 on console B");
    }
    // The type dictates the size in every frame, four seats for kind 1 and two otherwise. The
    // caller's clamp to the host limit must come after this, and its own size selector is disabled
    // meanwhile.
    m->max_slots = *kind == 1 ? 4 : 2;
}

void host_address_and_port(LauncherModel* m, const LauncherTheme& th) {
    if (!ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) return;
    ImGui::TableSetupColumn("address", ImGuiTableColumnFlags_WidthFixed, 300.0f);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120.0f);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ui_text_colored(th.text_muted, "Advertised IP Address");
    ImGui::TableSetColumnIndex(1);
    ui_text_colored(th.text_muted, "Port");
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // A width of -FLT_MIN makes the next widget reach to the right edge of its column.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // With fewer than two local addresses there is nothing to choose, so the address appears as
    // read-only text that can still be selected and copied. From two on it becomes a selector.
    if (m->local_address_count < 2) {
        ImGui::InputText("##host_ip", m->host_ip_text, sizeof m->host_ip_text, ImGuiInputTextFlags_ReadOnly);
    } else if (ImGui::BeginCombo("##host_ip", m->host_ip_text)) {
        for (int i = 0; i < m->local_address_count; ++i) {
            const RirazaLauncherCNetplayLocalAddress& a = m->local_addresses[i];
            char entry[140];
            if (a.label[0]) {
                // ImGui does not display what follows "##" but uses it for the item's identity.
                // The index keeps two entries with equal text apart, for example two adapters with
                // the same label and address.
                std::snprintf(entry, sizeof entry, "%s (%s)##addr%d", a.label, a.address, i);
            } else {
                std::snprintf(entry, sizeof entry, "%s##addr%d", a.address, i);
            }
            if (ImGui::Selectable(entry, std::strcmp(a.address, m->host_ip_text) == 0)) {
                // The choice goes to two places: host_ip_text is what this dialog shows, and
                // preferred_ip is the remembered preference. Both are set before the settings are
                // written.
                safe_copy(m->host_ip_text, a.address);
                safe_copy(m->preferred_ip, a.address);
                np_write_network_settings(m);
            }
        }
        ImGui::EndCombo();
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##host_port", m->host_port, sizeof m->host_port, ImGuiInputTextFlags_CharsDecimal);
    // The field edits host_port in place with every key, but the settings are written just once,
    // when the field loses focus after a change.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_write_network_settings(m);
    ImGui::EndTable();
}

}  // namespace

void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme& th) {
    const Table* t = table(m);
    // A false result does not by itself mean that the dialog is closed, hence the second question.
    // Once it really is closed, the old message is dropped so that the next opening does not start
    // with it.
    if (!begin_flag_dialog("Host Lobby", m->host_modal_open, 520.0f)) {
        if (!ImGui::IsPopupOpen("Host Lobby")) np_host_status()[0] = '\0';
        return;
    }
    ui_text_colored(th.text_muted, "Lobby name");
    ImGui::SetNextItemWidth(430.0f);
    ImGui::InputText("##host_lobby_name", m->lobby_name, sizeof m->lobby_name);

    // The table may be null here, unlike in the helpers that receive it. Without link support the
    // type selector is not drawn and kind stays 0.
    const bool type_shown = t && t->link_supported && t->link_supported(t->user);
    int kind = 0;
    if (type_shown) host_lobby_kind(m, th, t, &kind);

    const int bound = np_host_max_players(m);
    // Runs after host_lobby_kind because that function overwrites max_slots. std::clamp requires
    // its upper limit not to be below the lower one, so np_host_max_players has to return at least
    // 2.
    m->max_slots = std::clamp(m->max_slots, 2, bound);
    ui_text_colored(th.text_muted, "Max Players");
    // The size is a free choice only for a game with more than two players and no lobby type
    // selector. In the other cases the selector is disabled and the text beside it gives the
    // reason.
    const bool fixed = m->players <= 2 || type_shown;
    ImGui::BeginDisabled(fixed);
    ImGui::SetNextItemWidth(140.0f);
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", m->max_slots);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int n = 2; n <= bound; ++n) {
            char entry[16];
            std::snprintf(entry, sizeof entry, "%d", n);
            if (ImGui::Selectable(entry, n == m->max_slots)) m->max_slots = n;
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (fixed) {
        ImGui::SameLine();
        ui_text_colored(th.text_muted, type_shown ? (kind == 1 ? "(set by lobby type)" : "(one console seats 2)")
                                                  : "(this game is 2-player)");
    }

    bool lan_only = m->lan_only != 0;
    if (ImGui::Checkbox("LAN/Direct IP Only", &lan_only)) {
        m->lan_only = lan_only ? 1 : 0;
        // Switching to direct play needs an address to show, so the addresses are looked up at
        // this point if none are known yet.
        if (lan_only && m->local_address_count == 0) np_refresh_host_ip(m);
    }
    host_address_and_port(m, th);

    ui_text_colored(th.text_muted, "Password (optional)");
    ImGui::SetNextItemWidth(430.0f);
    ImGui::InputText("##host_password", m->host_password, sizeof m->host_password, ImGuiInputTextFlags_Password);

    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
        // Cancel only clears the flag. The popup is closed further down, where the flag is tested
        // once for every way it may have been cleared in this frame, and EndPopup is still
        // reached.
        m->host_modal_open = 0;
        np_host_status()[0] = '\0';
    }
    ImGui::SameLine();
    const bool can_create = np_host_can_create(m);
    ImGui::BeginDisabled(!can_create);
    const bool create = ImGui::Button("Create Lobby", ImVec2(150.0f, 0.0f));
    ImGui::EndDisabled();
    // The hover text attaches to the last item drawn, the Create Lobby button, so this must stay
    // directly behind it. The note of the disc check is preferred to the general sentence.
    if (!launcher_model_netplay_disc_ok(m)) {
        ui_hover_text(m->disc_result.note[0] ? m->disc_result.note : "Mount the supported .cue dump for netplay.");
    }
    // Comes before the status line below, so a message left by the attempt appears in the same
    // frame.
    if (create && can_create) np_host_create(m);
    if (np_host_status()[0]) ui_text_wrapped_colored(th.warn, np_host_status());
    if (!m->host_modal_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// --- Lobby room --------------------------------------------------------------------------------------

namespace {

// A square button whose press does nothing; the help appears on hover. Callers pass an id such as
// "?##public_ip_help", of which ImGui displays just the question mark while the rest keeps the
// buttons distinct.
void help_button(const char* id, const char* text) {
    const float h = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(h, h));
    ui_hover_text_wrapped(text, kTipWrap);
}

// Shows how to reach this lobby. A direct lobby gets its address, port and public address; any
// other lobby gets the server's URL. The split texts live in local buffers rebuilt in each frame,
// which is enough because the fields are read-only.
void connection_block(LauncherModel* m, const LauncherTheme& th, const Table* t) {
    if (m->direct_lobby) {
        char host[96], port[16];
        // Splits at the last colon, so "myhost:7000" becomes "myhost" and "7000". The host part is
        // cut to 95 characters plus terminator. Without a colon the whole text is the host, and a
        // missing or empty port, as in "myhost:", is shown as 7777.
        const char* colon = std::strrchr(m->direct_endpoint, ':');
        if (colon) {
            const size_t n = std::min(static_cast<size_t>(colon - m->direct_endpoint), sizeof host - 1);
            std::memcpy(host, m->direct_endpoint, n);
            host[n] = '\0';
            safe_copy(port, colon + 1);
        } else {
            safe_copy(host, m->direct_endpoint);
            safe_copy(port, "7777");
        }
        if (!port[0]) safe_copy(port, "7777");
        if (ImGui::BeginTable("##lobby_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 360.0f);
            ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120.0f);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ui_text_colored(th.text_muted, "LAN IP Address");
            ImGui::TableSetColumnIndex(1);
            ui_text_colored(th.text_muted, "Port");
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::SetNextItemWidth(-FLT_MIN);
            np_copyable_readonly_input("##lobby_ip", host, sizeof host, th);
            ImGui::TableSetColumnIndex(1);
            ImGui::SetNextItemWidth(-FLT_MIN);
            np_copyable_readonly_input("##lobby_port", port, sizeof port, th);
            ImGui::EndTable();
        }
        // Called before the field below is drawn, since that field displays m->public_ip.
        np_room_public_ip(m);
        ui_text_colored(th.text_muted, "Public IP Address");
        if (ImGui::BeginTable("##lobby_public_ip", 2, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 440.0f);
            ImGui::TableSetupColumn("help", ImGuiTableColumnFlags_WidthFixed, 36.0f);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::SetNextItemWidth(-FLT_MIN);
            np_copyable_readonly_input("##lobby_public_ip_text", m->public_ip, sizeof m->public_ip, th);
            ImGui::TableSetColumnIndex(1);
            help_button("?##public_ip_help", kPublicIpHelp);
            ImGui::EndTable();
        }
        return;
    }
    char server[256];
    // Three sources in order: the URL from the callback table, the model's own lobby_url, and
    // finally a plain word, so the field is never blank. An empty string counts the same as a
    // missing one.
    const char* url = t->default_url ? t->default_url(t->user) : nullptr;
    safe_copy(server, (url && *url) ? url : (m->lobby_url[0] ? m->lobby_url : "lobby server"));
    ui_text_colored(th.text_muted, "Lobby Server");
    ImGui::SetNextItemWidth(480.0f);
    np_copyable_readonly_input("##lobby_server", server, sizeof server, th);
}

void mod_summary(LauncherModel* m, const LauncherTheme& th) {
    char line[192];
    // The line is drawn whatever the result, so mod_lobby_summary has to fill it in both cases.
    // The result chooses the colour and whether the note below appears.
    const bool some = mod_lobby_summary(m, line, sizeof line);
    ui_text_colored(some ? th.accent : th.text_muted, line);
    // The player's mods stay chosen for offline play; a match starts from the stock game on every seat.
    if (some) ui_text_wrapped_colored(th.text_muted, "Netplay leaves mods off: this match plays the unmodified game.");
}

// The boot of the kick button, drawn (this ImGui's fonts cannot hold emoji): a shaft and a foot.
void boot_symbol(ImVec2 min, ImVec2 max, ImU32 colour) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cx = (min.x + max.x) / 2.0f, cy = (min.y + max.y) / 2.0f;
    // Offsets are taken from the centre of the rectangle. The shaft is 7 wide and 14 high, the
    // foot 15 wide and 6 high, and they overlap by 3 so that they read as one shape. Both stay
    // within the 34 by 34 button.
    dl->AddRectFilled(ImVec2(cx - 6.0f, cy - 9.0f), ImVec2(cx + 1.0f, cy + 5.0f), colour, 1.5f);
    dl->AddRectFilled(ImVec2(cx - 6.0f, cy + 2.0f), ImVec2(cx + 9.0f, cy + 8.0f), colour, 2.5f);
}

// Three lines, each 14 wide, at 4 above, on and 4 below the centre. They go straight to the draw
// list and create no ImGui item, so the invisible button under them remains the last item.
void drag_handle_lines(ImVec2 min, ImVec2 max, ImU32 colour) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cx = (min.x + max.x) / 2.0f, cy = (min.y + max.y) / 2.0f;
    for (int i = -1; i <= 1; ++i) {
        const float y = cy + static_cast<float>(i) * 4.0f;
        dl->AddLine(ImVec2(cx - 7.0f, y), ImVec2(cx + 7.0f, y), colour, 1.5f);
    }
}

// Draws one seat, taken or open. The seat number counts from 0 in the room arrays, the ID stack
// and the drag payload, and from 1 in the label, so seat 2 is "P3". Open seats get a full row as
// well, which lets a player be dropped onto them.
void draw_lobby_seat_row(LauncherModel* m, const LauncherTheme& th, const NpRoom& room, int seat, float line_height) {
    const RirazaLauncherCNetplayMember& p = room.members[seat];
    const bool occupied = room.occupied[seat];
    const float pad_y = ImGui::GetStyle().CellPadding.y;
    const float inner_h = kSeatRowH - 2.0f * pad_y;
    const float text_offset = (inner_h - line_height) / 2.0f;
    ImGui::TableNextRow(ImGuiTableRowFlags_None, kSeatRowH);
    ImGui::PushID(seat);

    ImGui::TableSetColumnIndex(0);
    const ImVec2 cell = ImGui::GetCursorPos();
    // This selectable exists to make the whole row a drop target, and its click result is ignored.
    // BeginDragDropTarget works on the last item, so it must follow immediately. AllowItemOverlap
    // leaves the drag handle and the kick button usable on top of it.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0.0f, inner_h));
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kSeatPayload)) {
            // A payload arrives as raw bytes, so its size is checked before the seat number is
            // copied out. Dropping P3 on P1 calls np_room_drop with from = 2 and seat = 0.
            if (payload->DataSize == static_cast<int>(sizeof(int))) {
                int from = 0;
                std::memcpy(&from, payload->Data, sizeof from);
                np_room_drop(m, room, from, seat);
            }
        }
        ImGui::EndDragDropTarget();
    }
    ImGui::SetCursorPos(cell);
    // Laid over the start of the row selectable, at the remembered cursor position. It is created
    // even when the seat cannot be dragged, because the handle lines take their place from its
    // rectangle.
    ImGui::InvisibleButton("##drag", ImVec2(28.0f, inner_h));
    const bool active = np_room_can_drag(m, room, seat);
    drag_handle_lines(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                      ui_color_u32(active ? th.text_muted : th.border));
    if (active) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
            // ImGui copies the payload, so the address of a parameter is good enough. The texts up
            // to EndDragDropSource form the preview that follows the mouse.
            ImGui::SetDragDropPayload(kSeatPayload, &seat, sizeof seat);
            ImGui::Text("P%d", seat + 1);
            ImGui::SameLine();
            ImGui::TextUnformatted(p.name);
            ImGui::SameLine();
            ui_text_colored(th.ok, p.is_host ? "Host" : "Connected");
            ImGui::EndDragDropSource();
        }
    }

    ImGui::TableSetColumnIndex(1);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + text_offset);
    ImGui::Text("P%d", seat + 1);

    ImGui::TableSetColumnIndex(2);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + text_offset);
    ui_text_colored(occupied ? th.text : th.text_muted, occupied ? p.name : "Open slot");

    ImGui::TableSetColumnIndex(3);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + text_offset);
    if (occupied) {
        ui_text_colored(th.ok, p.is_host ? "Host" : "Connected");
        // The hover test refers to the status text just drawn. The tooltip is limited to members
        // who sent a BIOS offer, since the preference shown would otherwise mean nothing.
        if (p.has_bios_offer && ImGui::IsItemHovered()) {
            ImGui::SetTooltip("BIOS: %s%s", p.prefers_openbios ? "OpenBIOS" : "SCPH-1001",
                              p.can_scph1001 ? "" : " (no SCPH dump)");
        }
    } else {
        ui_text_colored(th.text_muted, "Waiting");
    }

    ImGui::TableSetColumnIndex(4);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + text_offset);
    // The occupied test comes first, so the member fields of an open seat are not consulted. The
    // local player has no latency to himself, and a negative value means unknown.
    if (!occupied || p.is_local || p.latency_ms < 0) {
        ui_text_colored(th.text_muted, kDash);
    } else {
        ImGui::Text("%d ms", p.latency_ms);
    }

    ImGui::TableSetColumnIndex(5);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (inner_h - 34.0f) / 2.0f);
    centre_horizontally(34.0f);
    if (np_room_can_kick(m, room, seat)) {
        // The label is empty because the boot is painted over the button afterwards, from the
        // rectangle ImGui gave it. Painting adds no item, so the hover text still belongs to the
        // button.
        if (ImGui::Button("##kick", ImVec2(34.0f, 34.0f))) np_room_kick(m, seat);
        boot_symbol(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ui_color_u32(th.text));
        ui_hover_text("Kick player");
    } else {
        // A seat that cannot be kicked gets an outline of the same size, so the column keeps its
        // look. The position is read before Dummy, which moves the cursor on, and Dummy provides
        // the item the hover text needs.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(34.0f, 34.0f));
        ImGui::GetWindowDrawList()->AddRect(at, ImVec2(at.x + 34.0f, at.y + 34.0f), ui_color_u32(th.border),
                                            ImGui::GetStyle().FrameRounding);
        boot_symbol(at, ImVec2(at.x + 34.0f, at.y + 34.0f), ImGui::GetColorU32(ImGuiCol_TextDisabled));
        // The first matching reason wins, so a guest reads that only the host can kick even over
        // an open slot. The last text covers refusals of np_room_can_kick that none of the earlier
        // tests explain.
        const char* why = !room.local_is_host ? "Only the host can kick"
                          : (occupied && p.is_host) ? "Cannot kick the host"
                          : !occupied               ? "Open slot"
                                                    : "Kick unavailable";
        ui_hover_text(why);
    }
    ImGui::PopID();
}

// Draws the seats first to last, both counted from 0 and both included. The two halves of a linked
// lobby share a window, so each call needs its own table id.
void seat_table(LauncherModel* m, const LauncherTheme& th, const NpRoom& room, const char* id, int first, int last) {
    if (!ImGui::BeginTable(id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40.0f);
    ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100.0f);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72.0f);
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56.0f);
    ImGui::TableHeadersRow();
    const float line_h = ImGui::GetTextLineHeight();
    for (int s = first; s <= last; ++s) draw_lobby_seat_row(m, th, room, s, line_h);
    ImGui::EndTable();
}

void seats(LauncherModel* m, const LauncherTheme& th, const Table* t, const NpRoom& room) {
    // The linked layout reads seats 0 to 3 directly, so at least four seats are required before
    // the lobby kind or link support is considered. A room with two seats is drawn as one table
    // with rows 0 to 1.
    const bool linked = room.seat_count >= 4 && ((t->lobby_kind_get && t->lobby_kind_get(t->user) == 1) ||
                                                 (t->link_supported && t->link_supported(t->user)));
    if (!linked) {
        seat_table(m, th, room, "lobby_players", 0, room.seat_count - 1);
        return;
    }
    ui_text_colored(th.accent, "ZUV-Orov lobby");
    ImGui::SameLine(0.0f, 0.0f);
    ui_text_colored(th.text_muted, " \u2014 two linked consoles, 2 players each");
    ui_text_colored(th.text_muted, "Console A \u2014 Players 1 & 2");
    seat_table(m, th, room, "lobby_players_a", 0, 1);
    ui_text_colored(th.text_muted, "Console B \u2014 Players 3 & 4");
    seat_table(m, th, room, "lobby_players_b", 2, 3);
    // Seats 2 and 3 are console B. The notice goes away as soon as one of them is taken.
    if (!room.occupied[2] && !room.occupied[3]) {
        ui_text_colored(th.text_muted, "Console B is empty \u2014 the match will start as a standard 2-player race.");
    }
}

// The decision was already made when the room was read; here it is only put into words. Any note
// other than the two named ones gets the sentence about a missing BIOS, and the warning colour is
// kept for kNpBiosNoteSomeLack.
void bios_note(const LauncherTheme& th, const NpRoom& room) {
    if (room.bios_note == kNpBiosNoteNone) return;
    ImGui::Spacing();
    char text[320];
    const char* head = room.bios_note == kNpBiosNoteOpenBiosChosen
                           ? "Host has selected OpenBIOS for this session."
                       : room.bios_note == kNpBiosNoteAllScph
                           ? "All users agree on proprietary BIOS SCPH1001.bin for this session."
                           : "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.";
    std::snprintf(text, sizeof text, "%s%s", head, kBiosNoteTail);
    ui_text_wrapped_colored(room.bios_note == kNpBiosNoteSomeLack ? th.warn : th.ok, text);
}

void play_button(LauncherModel* m, const LauncherTheme& th, const NpRoom& room, float x, float y) {
    // After the previous button ImGui's cursor is back at the start of a line, so the available
    // width spans the whole row. Adding it to x and taking off the button's 150 puts the button
    // flush with the right edge.
    ImGui::SetCursorPos(ImVec2(x + ImGui::GetContentRegionAvail().x - 150.0f, y));
    const bool can_start = np_room_can_start(room);
    ImGui::PushStyleColor(ImGuiCol_Button, ui_color(th.ok));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, scaled(th.ok, 1.15f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, scaled(th.ok, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    ImGui::BeginDisabled(!can_start);
    const bool play = ImGui::Button("\u25B6 Play", ImVec2(150.0f, 36.0f));
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    if (!can_start) {
        // There are two explanations for a disabled button: fewer than two seats taken, or else
        // mods that are not yet confirmed for everyone.
        ui_hover_text(room.occupied_count < 2 ? "Waiting for another player to join"
                                              : "Waiting for every player to install this lobby's mods");
    }
    if (play && can_start) np_room_start(m);
}

void button_row(LauncherModel* m, const LauncherTheme& th, const NpRoom& room) {
    // The buttons are placed from this point rather than with SameLine. Leave Lobby is 130 wide,
    // so with a gap of 10 the next one starts at 140; Settings is 110 wide, so the one after it
    // starts at 260. A guest has no Settings button and gets View Mods at 140.
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    const bool leave = ImGui::Button("Leave Lobby", ImVec2(130.0f, 36.0f));
    ImGui::PopStyleColor(4);
    if (room.local_is_host) {
        ImGui::SetCursorPos(ImVec2(at.x + 140.0f, at.y));
        if (ImGui::Button("Settings", ImVec2(110.0f, 36.0f))) np_room_open_settings(m);
    }
    if (m->mods) {
        ImGui::SetCursorPos(ImVec2(at.x + (room.local_is_host ? 260.0f : 140.0f), at.y));
        if (ImGui::Button(room.local_is_host ? "Mods" : "View Mods", ImVec2(110.0f, 36.0f))) m->lobby_mods_open = 1;
        ui_hover_text(room.local_is_host ? "Pick the mods everyone in this lobby will run"
                                         : "See the mods the host has enabled for this lobby");
    }
    if (room.local_is_host) play_button(m, th, room, at.x, at.y);
    // Play may have left the cursor anywhere in the row, so it is set below the 36 high buttons.
    // The empty item makes ImGui count that position as part of the window's content.
    ImGui::SetCursorPos(ImVec2(at.x, at.y + 36.0f));
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 0.0f));
    // Leaving is carried out after the whole row is drawn. The rest of this frame still draws from
    // the room copy that was read before the button row.
    if (leave) {
        np_room_leave(m);
        ImGui::CloseCurrentPopup();
    }
}

void mods_status(LauncherModel* m, const LauncherTheme& th, const Table* t, const NpRoom& room) {
    // Shows one of three states: no mods required, waiting for players, or everyone ready. Without
    // a mods provider or the count callback nothing is said at all, and the reminder at the end
    // accompanies all three.
    if (!m->mods || !t->lobby_mod_count) return;
    if (t->lobby_mod_count(t->user) <= 0) {
        ui_text_colored(th.text_muted, "No mods required \u2014 vanilla match.");
    } else if (room.waiting_count > 0) {
        char line[400];
        std::snprintf(line, sizeof line,
                      "Waiting on: %s \u2014 this lobby's mods are not confirmed installed there yet. They can open 'View "
                      "Mods' to download them from the host. The match cannot start until then.",
                      room.waiting[0] ? room.waiting : "another player");
        ui_text_wrapped_colored(th.warn, line);
    } else {
        ui_text_colored(th.ok, "All players have this lobby's mods installed and are ready.");
    }
    ui_text_wrapped_colored(th.text_muted, "Mods are code that runs on your machine. Only download them from a host you trust.");
}

void swap_request(const LauncherTheme& th, const Table* t) {
    if (!t->swap_request_pending) return;
    char name[64] = {};
    int from = -1;
    const bool pending = t->swap_request_pending(t->user, name, sizeof name, &from) != 0;
    // The callback fills the buffer, so the last byte is forced to zero before the name is used as
    // a string.
    name[sizeof name - 1] = '\0';
    // The empty name with AnyPopupId asks whether some popup is open at the current level, meaning
    // directly above the room. A request that arrives while Lobby Settings is open thus waits, and
    // since it is polled in every frame the question appears once that dialog is closed.
    if (pending && !ImGui::IsPopupOpen("Swap seats?") && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        ImGui::OpenPopup("Swap seats?");
    }
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("%s wants to swap seats with you.", name[0] ? name : "Another player");
    // The number stays at -1 if the callback does not supply it, and the sentence is then left
    // out. It counts from 0, so 2 is shown as P3.
    if (from >= 0) {
        char line[96];
        std::snprintf(line, sizeof line, "They are in P%d; you would move there.", from + 1);
        ui_text_colored(th.text_muted, line);
    }
    const bool swap = ImGui::Button("Swap", ImVec2(120.0f, 0.0f));
    ImGui::SameLine();
    const bool keep = ImGui::Button("Keep my seat", ImVec2(140.0f, 0.0f));
    if (swap || keep) {
        if (t->swap_request_answer) t->swap_request_answer(t->user, swap ? 1 : 0);
        ImGui::CloseCurrentPopup();
    } else if (!pending) {
        ImGui::CloseCurrentPopup();  // the asker gave up
    }
    ImGui::EndPopup();
}

// Reports the player's own request: 1 is waiting, -1 is refused and stays on screen until OK is
// pressed, and 2 is cleared at once without a message.
void own_swap_status(const LauncherTheme& th, const Table* t) {
    if (!t->swap_status) return;
    const int status = t->swap_status(t->user);
    if (status == 1) {
        ui_text_colored(th.text_muted, "Waiting for the other player to accept the seat swap\u2026");
    } else if (status == -1) {
        ui_text_colored(th.warn, "That player kept their seat.");
        ImGui::SameLine();
        if (ImGui::SmallButton("OK##swapres") && t->swap_status_clear) t->swap_status_clear(t->user);
    } else if (status == 2 && t->swap_status_clear) {
        t->swap_status_clear(t->user);
    }
}

// Opens a dialog of the room while its flag is set; its close button clears the flag.
bool begin_room_dialog(const char* title, uint8_t* flag) {
    // The dialog opens only if no other popup is open at this level. If one is, the request is not
    // kept: the test after BeginPopupModal finds the dialog closed and clears the flag.
    if (*flag && !ImGui::IsPopupOpen(title) && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        ImGui::OpenPopup(title);
    }
    bool open = *flag != 0;
    // When this returns true the caller must end the popup; on every false path it is already
    // ended or was never begun. BeginPopupModal needs a bool for its close button, hence the local
    // copy of the byte flag.
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!ImGui::IsPopupOpen(title)) *flag = 0;
        return false;
    }
    if (!open || !*flag) {
        *flag = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

void lobby_mods_dialog(LauncherModel* m, const LauncherTheme& th, const Table* t, const NpRoom& room) {
    // The provider test comes first, so without one the dialog is not begun. The host gets the
    // switches, while a guest gets a read-only list with the download controls.
    if (!m->mods || !begin_room_dialog("Lobby Mods", &m->lobby_mods_open)) return;
    if (room.local_is_host) {
        ui_text_colored(th.text_muted, "Everyone in this lobby runs the mods you pick here.");
        ImGui::BeginChild("##lobby_mod_list", ImVec2(520.0f, 300.0f), true);
        draw_lobby_mod_features(m, th);
        ImGui::EndChild();
    } else {
        ui_text_wrapped_colored(th.text_muted,
                                "The host picks this lobby's mods. You will run this set when the match starts.");
        // Missing callbacks read as no mods, none missing and, with -1, no download in progress.
        const int count = t->lobby_mod_count ? t->lobby_mod_count(t->user) : 0;
        const int missing = t->lobby_mods_missing ? t->lobby_mods_missing(t->user) : 0;
        const int progress = t->mods_download_progress ? t->mods_download_progress(t->user) : -1;
        bool other_dump = false;
        ImGui::BeginChild("##lobby_plan_list", ImVec2(520.0f, 260.0f), true);
        if (count <= 0) ui_text_colored(th.text_muted, "The host has not enabled any mods \u2014 vanilla match.");
        // The callback is tested in the loop condition, so without it the list stays empty. An
        // entry that cannot be read is skipped and the others are still shown.
        for (int i = 0; i < count && t->lobby_mod_get; ++i) {
            RirazaLauncherCNetplayLobbyMod mod{};
            if (!t->lobby_mod_get(t->user, i, &mod)) continue;
            char name[sizeof mod.name + 1], version[sizeof mod.version + 1], status[sizeof mod.status + 1];
            safe_copy_field(name, mod.name);
            safe_copy_field(version, mod.version);
            safe_copy_field(status, mod.status);
            ui_text_colored(mod.installed ? th.ok : th.warn, mod.installed ? "OK" : "--");
            ImGui::SameLine();
            ImGui::TextUnformatted(name);
            char detail[256];
            std::snprintf(detail, sizeof detail, "%s%s%s%s", version, mod.installed ? "" : "  \u2014 ",
                          mod.installed ? "" : (status[0] ? status : "not installed"), mod.built_in ? "  [built-in]" : "");
            ImGui::SameLine();
            ui_text_colored(th.text_muted, detail);
            ImGui::Separator();
            // The mismatch is recognised by the word "image" in the provider's status text, in
            // lower case. Whoever rewords that status must keep the word, or the hint about a
            // different dump below no longer appears.
            if (!mod.installed && std::strstr(status, "image")) other_dump = true;
        }
        ImGui::EndChild();
        if (missing > 0) {
            char line[128];
            std::snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.", missing);
            ui_text_colored(th.warn, line);
            if (other_dump) {
                ui_text_wrapped_colored(th.warn,
                                        "One or more mods target a different dump of this game than yours. Downloading "
                                        "will not help \u2014 the host and you need the same disc image.");
            }
            ui_text_wrapped_colored(th.text_muted,
                                    "Downloading runs the host's code on your machine. Only accept mods from a host you trust.");
            // Values from 0 to 99 mean that a download is running, so 40 fills the bar to 0.4.
            // Both -1 and 100 fall through to the download button, which is also how a further
            // attempt is offered while mods are missing.
            if (progress >= 0 && progress <= 99) {
                ImGui::ProgressBar(static_cast<float>(progress) / 100.0f, ImVec2(320.0f, 0.0f));
                ImGui::SameLine();
                if (ImGui::Button("Cancel", ImVec2(100.0f, 0.0f)) && t->mods_download_cancel) {
                    t->mods_download_cancel(t->user);
                }
            } else if (ImGui::Button("Download from host", ImVec2(200.0f, 0.0f))) {
                // A result of 0 means that the download started; a missing callback counts as a
                // failure. The note set here is drawn by draw_mod_note at the end of the dialog,
                // and a successful start empties it.
                const bool started = t->mods_download_start && t->mods_download_start(t->user) == 0;
                if (started) {
                    mod_note_set(m, "");
                } else {
                    mod_note_set_failure(m, "Could not start the download \u2014 ask the host to re-open the lobby, "
                                            "or install the mods manually.");
                }
            }
            char error[160] = {};
            if (t->mods_transfer_error && t->mods_transfer_error(t->user, error, sizeof error)) {
                error[sizeof error - 1] = '\0';
                if (error[0]) {
                    char line[200];
                    std::snprintf(line, sizeof line, "Transfer failed: %s", error);
                    ui_text_wrapped_colored(th.warn, line);
                }
            }
        } else if (count > 0) {
            ui_text_colored(th.ok, "You have every mod this lobby needs.");
        }
    }
    draw_mod_note(m, th);
    if (ImGui::Button("Close", ImVec2(120.0f, 0.0f))) {
        m->lobby_mods_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Shared by the delay and the prediction field: set names which callback of the table receives the
// value, and it may be null. The value is clamped in every frame and before it is sent, so 25
// typed into a field for 2 to 20 goes out as 20. The caller writes the result back to the model.
void frames_input(const char* id, int* value, int lo, int hi, const Table* t, void (*Table::*set)(void*, int)) {
    ImGui::SetNextItemWidth(140.0f);
    const bool changed = ImGui::InputInt(id, value, 1);
    *value = std::clamp(*value, lo, hi);
    if ((changed || ImGui::IsItemDeactivatedAfterEdit()) && t->*set) (t->*set)(t->user, *value);
}

void lobby_settings_dialog(LauncherModel* m, const LauncherTheme& th, const Table* t, const NpRoom& room) {
    if (!room.local_is_host) return;
    if (!begin_room_dialog("Lobby Settings", &m->lobby_settings_open)) return;
    // The box shows the opposite of the stored value: rollback on means box off. The table's
    // answer takes precedence over the model, which is used when there is no getter.
    bool disable_rollback = !(t->rollback_get ? t->rollback_get(t->user) != 0 : m->rollback != 0);
    if (ImGui::Checkbox("Disable Rollback", &disable_rollback)) {
        m->rollback = disable_rollback ? 0 : 1;
        if (t->rollback_set) t->rollback_set(t->user, m->rollback);
    }
    ui_hover_text_wrapped(kRollbackTip, kTipWrap, true);

    ImGui::TextUnformatted("Manual Input Delay");
    ImGui::SameLine();
    ui_text_colored(th.text_muted, "(frames)");
    bool manual_delay = m->manual_input_delay != 0;
    // The box changes only the model and calls nothing in the table. It unlocks the frame field
    // beside it, which sends its value through input_delay_set.
    if (ImGui::Checkbox("##manual_input_delay", &manual_delay)) m->manual_input_delay = manual_delay ? 1 : 0;
    ui_hover_text_wrapped(kManualDelayTip, kTipWrap, true);
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->manual_input_delay);
    int delay = m->input_delay;
    frames_input("##lobby_input_delay", &delay, 2, 20, t, &Table::input_delay_set);
    m->input_delay = delay;
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_delay_help", kInputDelayHelp);

    // Uses the box as it stands after this frame's click, so the prediction row is locked or
    // released at once.
    const bool rollback_on = disable_rollback == false;
    ImGui::BeginDisabled(!rollback_on);
    ImGui::TextUnformatted("Manual Input Prediction");
    ImGui::SameLine();
    ui_text_colored(th.text_muted, "(frames)");
    bool manual_prediction = m->manual_input_prediction != 0;
    if (ImGui::Checkbox("##manual_input_prediction", &manual_prediction)) {
        m->manual_input_prediction = manual_prediction ? 1 : 0;
    }
    ui_hover_text_wrapped(kManualPredictionTip, kTipWrap, true);
    ImGui::SameLine();
    // Nested in the outer disabled block: the row needs rollback, and the number additionally
    // needs its own box. Each BeginDisabled has its own EndDisabled, and the inner one cannot
    // enable what the outer one has locked.
    ImGui::BeginDisabled(!m->manual_input_prediction);
    int prediction = m->input_prediction;
    frames_input("##lobby_input_prediction", &prediction, 2, 16, t, &Table::input_prediction_set);
    m->input_prediction = prediction;
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_prediction_help", kInputPredictionHelp);
    ImGui::EndDisabled();

    if (launcher_model_multitap_analog_available(m)) {
        bool analog = t->multitap_analog_get ? t->multitap_analog_get(t->user) != 0 : m->settings.multitap_analog != 0;
        if (ImGui::Checkbox("Multitap analog (hack)", &analog)) {
            m->settings.multitap_analog = analog ? 1 : 0;
            if (t->multitap_analog_set) t->multitap_analog_set(t->user, m->settings.multitap_analog);
        }
        ui_hover_text_wrapped(kMultitapAnalogTip, kTipWrap, true);
    }
    if (ImGui::Button("Close", ImVec2(120.0f, 0.0f))) {
        // The flag and the popup have to go together. With the flag left set, begin_room_dialog
        // would open the dialog again in the next frame.
        m->lobby_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Draws the room for one frame. np_room_frame runs first, even while the window is closed, and its
// answer opens or closes the window; the room is then read once and handed to the widgets. Button
// presses set flags in the model, and the dialogs drawn at the end of the same frame pick them up.
void draw_netplay_room_modal(LauncherModel* m, const LauncherTheme& th) {
    const Table* t = table(m);
    if (!t) return;
    const bool in_lobby = np_room_frame(m);
    constexpr ImGuiWindowFlags kFlags =
        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    // Waits until no other popup is open at the top level, so the room does not push aside a
    // dialog that is still closing.
    if (in_lobby && !ImGui::IsPopupOpen("LOBBY") && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        ImGui::OpenPopup("LOBBY");
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // These settings apply to the next window begun, so they must stand directly before
    // BeginPopupModal. The pivot of 0.5 puts the window's middle, not its corner, on the centre of
    // the viewport. The width is held at 640 while the height follows the content.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(640.0f, 0.0f), ImVec2(640.0f, FLT_MAX));
    if (!ImGui::BeginPopupModal("LOBBY", nullptr, kFlags)) return;
    // Reached when the lobby ended other than through the Leave button. The popup was begun
    // successfully, so it still has to be ended before returning.
    if (!in_lobby) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    connection_block(m, th, t);
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    if (m->mods) mod_summary(m, th);
    // A LAN/direct lobby uses no lobby server: what the list said of the server has no place here.
    const bool server_line = m->direct_lobby && np_status_is_the_servers(m->netplay_status);
    if (m->netplay_status[0] && !server_line) ui_text_wrapped_colored(th.warn, m->netplay_status);

    // One copy per frame, so seats, buttons, notes and dialogs all judge by the same state.
    NpRoom room;
    np_room_read(m, &room);
    seats(m, th, t, room);
    bios_note(th, room);
    ImGui::Spacing();
    button_row(m, th, room);
    mods_status(m, th, t, room);
    // These popups must be drawn before the room's EndPopup. Being opened inside the room stacks
    // them on top of it; opened outside, they would sit at its own level and replace it.
    swap_request(th, t);
    own_swap_status(th, t);
    lobby_mods_dialog(m, th, t, room);
    lobby_settings_dialog(m, th, t, room);
    ImGui::EndPopup();
}
