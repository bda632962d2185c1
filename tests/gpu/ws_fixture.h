// Shared set-up of the widescreen tests: a software GPU with a 15-bit display switched on, guest RAM
// cleared, and helpers for frames and display modes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/memory.h"
#include "gpu/fake_host.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"

namespace ws_test {

// Source address the tests give GP0 packets (a RAM address, so packets count as coming from the game).
constexpr uint32_t kPacketAddr = 0x80100000u;

class WsTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_reset();
        fake_host::reset_frames();
        gr_set_backend(0);
        gr_set_scale(1);
        gpu_init();
        gpu_write_gp1(0x03000000);  // display on
        set_width_code(1);          // 320 pixels
    }
    // hres1 0-3: 256, 320, 512, 640 pixels with the default horizontal range.
    static void set_width_code(uint32_t hres1) { gpu_write_gp1(0x08000000 | (hres1 & 3)); }
    static void to_frame(uint64_t frame) {
        while (fake_host::frame_count() < frame) fake_host::advance_frame();
    }
    static void next_frame() { fake_host::advance_frame(); }
    // Sends one packet with its guest source address (each word at the next address).
    static void packet(uint32_t addr, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            gpu_set_gp0_source(addr);
            gpu_write_gp0(w);
            addr += 4;
        }
    }
    static void ram_word(uint32_t addr, uint32_t value) {
        std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFC), &value, 4);
    }
    static void ram_half(uint32_t addr, uint16_t value) {
        std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFE), &value, 2);
    }
    // Squash or native wide at num:den, with every frame eligible (no 4:3 fallback).
    static void wide(int mode, int num, int den) {
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(num, den, 0, 0, mode);
    }
};

}  // namespace ws_test
