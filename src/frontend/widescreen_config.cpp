// The game configuration's widescreen sections, applied to the widescreen layer and the GTE.
#include "frontend/widescreen_config.h"

#include <cstdint>
#include <vector>

#include "config/config_loader.h"
#include "devices/gte.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_bg2d.h"
#include "gpu/widescreen_cull.h"

namespace {

// The setters take their counts as int, so the size is narrowed here; an empty list gives 0.
int count_of(const std::vector<uint32_t>& v) { return int(v.size()); }

// The configuration keeps one struct per site while the setter takes parallel columns. The loop
// pushes once to each of the eight vectors per site, so index i means the same site in each column
// and a single count serves them all. A push that is skipped for some site would shift its column
// against the others. The columns are locals and end with this function.
void apply_aspect_cone(const TessalyV4::WidescreenAspectCone& cone) {
    std::vector<uint32_t> addrs, expected;
    std::vector<int32_t> cos;
    std::vector<uint8_t> obj, p0, p1, p2, guard;
    for (const TessalyV4::WidescreenAspectConeSite& s : cone.sites) {
        addrs.push_back(s.address);
        expected.push_back(s.expected);
        cos.push_back(s.cosine_threshold);
        // Register numbers travel as single bytes; a guest register number, 0 to 31, fits.
        obj.push_back(uint8_t(s.object_reg));
        // The three coordinate columns go over in the order x, z, y. They share one type, so the
        // compiler would not notice two of them exchanged.
        p0.push_back(uint8_t(s.x_reg));
        p1.push_back(uint8_t(s.z_reg));
        p2.push_back(uint8_t(s.y_reg));
        // The flag is stored as a byte 1 or 0 because std::vector<bool> packs its elements and has
        // no data() to pass on.
        guard.push_back(s.queue_guard ? 1 : 0);
    }
    // The queue addresses, capacities and type masks are passed as bare pointers without a count,
    // so their length must match what the setter reads. With no sites the count is 0, and the
    // cone-wide values are still handed over.
    gpu_ws_set_aspect_cone(addrs.data(), expected.data(), cos.data(), obj.data(), p0.data(), p1.data(), p2.data(),
                           guard.data(), int(addrs.size()), cone.forward_addr, cone.object_type_offset,
                           cone.hysteresis_pixels, cone.queue_reserve, cone.queue_count_addrs.data(),
                           cone.queue_capacities.data(), cone.queue_type_masks.data());
}

}  // namespace

// No setter is skipped for a section that is empty or switched off: an empty list arrives as count
// 0, where data() may be null, and a switch that is off arrives as off. A second call with another
// configuration therefore passes the whole set again and does not rest on what the first one left.
void ws_configure_from_game_config(const TessalyV4::GameConfig& c) {
    gpu_ws_set_full_2d(c.widescreen_full_2d);
    gpu_ws_set_gte_game_mode(c.widescreen_gte_game_mode);
    gpu_ws_set_precise_nclip(c.widescreen_precise_nclip);
    gpu_ws_set_gameplay_state_gate(c.widescreen_gameplay_state_addr, c.widescreen_gameplay_state_values.data(),
                                   count_of(c.widescreen_gameplay_state_values));
    gpu_ws_set_cull_guard_pixels(c.widescreen_cull_guard_pixels);
    gpu_ws_set_activation_guard_pixels(c.widescreen_activation_guard_pixels);
    gpu_ws_set_clear_reveal(c.widescreen_clear_reveal);

    // Three independent lists in one call, each a pointer followed by its own count; the lists may
    // differ in length.
    gpu_ws_set_explicit_cull_sites(c.widescreen_cull_bias_sites.data(), count_of(c.widescreen_cull_bias_sites),
                                   c.widescreen_cull_slti_sites.data(), count_of(c.widescreen_cull_slti_sites),
                                   c.widescreen_cull_range_sites.data(), count_of(c.widescreen_cull_range_sites));
    gpu_ws_set_slti_lower_cull_sites(c.widescreen_cull_slti_lower_sites.data(),
                                     count_of(c.widescreen_cull_slti_lower_sites));
    gpu_ws_set_negsub_cull_sites(c.widescreen_cull_negsub_sites.data(), count_of(c.widescreen_cull_negsub_sites));
    gpu_ws_set_vxrange_cull_sites(c.widescreen_cull_vxrange_sites.data(), count_of(c.widescreen_cull_vxrange_sites));
    gpu_ws_set_depth_cull_sites(c.widescreen_cull_depth_sites.data(), count_of(c.widescreen_cull_depth_sites));
    gpu_ws_set_plane_nx_sites(c.widescreen_cull_plane_nx_sites.data(), count_of(c.widescreen_cull_plane_nx_sites));
    gpu_ws_set_xclip_load_sites(c.widescreen_cull_xclip_load_sites.data(),
                                count_of(c.widescreen_cull_xclip_load_sites));
    {
        // These entries are structs too and are split into columns, as in apply_aspect_cone. The
        // braces end the columns' lifetime after the call and let the blocks below use the same
        // names for their own lists.
        std::vector<uint32_t> addrs, expected;
        std::vector<int> results;
        for (const auto& k : c.widescreen_cull_keep) {
            addrs.push_back(k.address);
            expected.push_back(k.expected);
            results.push_back(k.result);
        }
        gpu_ws_set_cull_keep_sites(addrs.data(), expected.data(), results.data(), int(addrs.size()));
    }
    {
        std::vector<uint32_t> addrs, expected;
        for (const auto& s : c.widescreen_signed_x_bound) {
            addrs.push_back(s.address);
            expected.push_back(s.expected);
        }
        gpu_ws_set_signed_x_bound_sites(addrs.data(), expected.data(), int(addrs.size()));
    }
    // Width and height immediates are separate lists with separate counts; either may be empty
    // while the other is not.
    gpu_ws_set_cull_imms(c.widescreen_screen_w_imms.data(), count_of(c.widescreen_screen_w_imms),
                         c.widescreen_screen_h_imms.data(), count_of(c.widescreen_screen_h_imms));
    gpu_ws_set_auto_hooks(c.widescreen_auto_screen_x, c.widescreen_auto_backdrop);
    apply_aspect_cone(c.widescreen_aspect_cone);
    {
        std::vector<uint32_t> addrs, expected;
        for (const auto& a : c.widescreen_cull_angle) {
            addrs.push_back(a.address);
            expected.push_back(a.expected);
        }
        gpu_ws_set_angle_sites(addrs.data(), expected.data(), int(addrs.size()));
    }

    gpu_ws_set_auto_ui_squash(c.widescreen_auto_ui_squash);
    gpu_ws_set_nw_backdrop(c.widescreen_nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(c.widescreen_nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(c.widescreen_nw_phase_backdrop);
    gpu_ws_set_nw_hud_corners(c.widescreen_nw_hud_corners);
    gpu_ws_set_nw_textured_edges(c.widescreen_nw_textured_edges, c.widescreen_nw_textured_edge_scale);
    gpu_ws_set_nw_left_hud_packet_range(c.widescreen_nw_left_hud_packet_lo, c.widescreen_nw_left_hud_packet_hi);
    psx_ws_set_backdrop_sites(c.widescreen_backdrop_x_sites.data(), count_of(c.widescreen_backdrop_x_sites));
    // The four guest locations come first and the plain sizes after them, in the setter's order.
    // Several neighbours are of similar type, so a swapped pair could still compile.
    gpu_ws_bg2d_configure(c.widescreen_bg2d_layer_base, c.widescreen_bg2d_ring_base, c.widescreen_bg2d_map_size_addr,
                          c.widescreen_bg2d_layer_stride_addr, c.widescreen_bg2d_ring_cols,
                          c.widescreen_bg2d_layer_count, c.widescreen_bg2d_layer_struct_stride,
                          c.widescreen_bg2d_packet_cap);
    // This table goes to the GTE, not to the GPU's widescreen layer, which is why this file needs
    // both headers.
    gte_ws_configure_dome_sites(c.widescreen_dome_call_sites.data(), count_of(c.widescreen_dome_call_sites));

    // The front end keeps the sprite settings and the native-wide switch for its mode selection.
    psx_ws_set_sprite_settings(c.widescreen_sprite_anchor_addr, c.widescreen_hud_sprt_squash);
    psx_ws_set_native_wide(c.widescreen_native_wide);
}
