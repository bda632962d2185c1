// Reads back the on-screen notice for tests: the notice shown is the one whose text makes the same picture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/osd.h"

inline std::vector<uint32_t> osd_picture() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!host_osd_image(&px, &w, &h)) return {};
    return std::vector<uint32_t>(px, px + size_t(w) * h);
}

// Replaces the notice with text's own (briefly) and compares the pictures.
inline ::testing::AssertionResult notice_is(const std::string& text) {
    const std::vector<uint32_t> shown = osd_picture();
    host_osd_push(text.c_str(), 1);
    if (!shown.empty() && shown == osd_picture()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the notice is not \"" << text << "\"";
}
