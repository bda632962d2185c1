// Fixture shared by the GTE tests: every case starts from fresh GTE and tracking state, also when the
// cases share one process.
#pragma once

#include <gtest/gtest.h>

#include "devices/gte.h"
#include "devices/pgxp.h"

class GteFresh : public testing::Test {
protected:
    void SetUp() override {
        gte_reset();
        pgxp_reset();
    }
};
