/*
 * Checks the debug commands that steer widescreen rendering and precision geometry: what each
 * switch reports back, which inputs it refuses and what it keeps when a field is left out. The
 * settings persist between requests, so the order of calls inside a test matters, and later
 * replies depend on earlier ones. The census test also draws triangles through the GPU's command
 * port and reads the resulting CSV file from a temporary working directory.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "debug_client.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "render/gl_renderer.h"

using debug_test::ask_json;
using nlohmann::json;

TEST(WidescreenCommands, SwitchesReadBackAndResetTheirStatistics) {
    const int port = debug_test::start_server();
    ask_json(port, R"({"cmd":"ws_far_threshold","t":1000})");
    // This value is not stored: the reply still shows the 1000 set just before. With no samples
    // taken, the minimum reads 0.
    const json read = ask_json(port, R"({"cmd":"ws_far_threshold","t":-123456789})");
    EXPECT_EQ(read["threshold"], 1000);
    EXPECT_EQ(read["sz_n"], 0);
    EXPECT_EQ(read["sz_min"], 0);

    EXPECT_EQ(ask_json(port, R"({"cmd":"ws_backdrop_margin","m":0})")["mode"], "off");
    EXPECT_EQ(ask_json(port, R"({"cmd":"ws_backdrop_margin","m":-4})")["mode"], "whole-row");
    // Without a margin in the request the stored one is reported and stays as it was.
    const json kept = ask_json(port, R"({"cmd":"ws_backdrop_margin"})");
    EXPECT_EQ(kept["margin"], -4);

    EXPECT_EQ(ask_json(port, R"({"cmd":"ws_aspect","num":0,"den":3})")["error"], "need num>0 den>0 (4 3 = squash off)");
    EXPECT_EQ(ask_json(port, R"({"cmd":"ws_aspect","num":4,"den":3})")["num"], 4);
    EXPECT_EQ(ask_json(port, R"({"cmd":"ws_margin"})")["error"], "missing value (>=0 to force, -1 to clear)");
    EXPECT_EQ(ask_json(port, R"({"cmd":"ws_hud_mode"})")["error"], "missing tag_rects (0|1)");

    const json dbg = ask_json(port, R"({"cmd":"ws_dbg_stretch","mode":2})");
    // One request drives two results: mode 2 is echoed and switches the stretch on, and the global
    // phase mode becomes 1.
    EXPECT_EQ(dbg["mode"], 2);
    EXPECT_EQ(dbg["on"], 1);
    EXPECT_EQ(g_ws_bd_phase_mode, 1);
    const json kzt = ask_json(port, R"({"cmd":"kzt6_freshfix"})");
    EXPECT_EQ(kzt["validate_total"], 0);
    // No validation has run yet, so -1 stands in for a bad count that does not exist.
    EXPECT_EQ(kzt["validate_bad"], -1);
    EXPECT_EQ(ask_json(port, R"({"cmd":"ws_aspect_cone_site","address":"0x80012340"})")["error"],
              "aspect-cone site not configured");
}

TEST(WidescreenCommands, PrecisionGeometrySwitchesAndTolerance) {
    const int port = debug_test::start_server();
    EXPECT_EQ(ask_json(port, R"({"cmd":"pgxp","geometry":0,"texture":1})")["enabled"], 1)
        << "texture correction enables PGXP without geometry correction";
    // Geometry is left out here and keeps the 0 from the request above. With both corrections off,
    // PGXP as a whole is off.
    EXPECT_EQ(ask_json(port, R"({"cmd":"pgxp","texture":0})")["enabled"], 0);
    EXPECT_EQ(ask_json(port, R"({"cmd":"pgxp","geometry":1,"texture":0})")["enabled"], 1);
    struct Case {
        const char* request;
        double tolerance;
    };
    // The cases build on each other: the text "abc" cannot be read as a number, so the 0.25 from
    // the first case stays, while the string "0.5" is accepted.
    for (const Case& c : {Case{R"({"cmd":"pgxp","tolerance":0.25})", 0.25}, Case{R"({"cmd":"pgxp","tolerance":"abc"})", 0.25},
                          Case{R"({"cmd":"pgxp","tolerance":"0.5"})", 0.5}})
        EXPECT_DOUBLE_EQ(ask_json(port, c.request)["tolerance"].get<double>(), c.tolerance) << c.request;
    EXPECT_TRUE(ask_json(port, R"({"cmd":"geom_correction"})")["pgxp"].contains("swc2_stores"));
}

TEST(WidescreenCommands, CensusCsvOfTheDrawnPrimitives) {
    tessaly_test::TempWorkDir dir;
    const int port = debug_test::start_server();
    gpu_init();
    EXPECT_EQ(ask_json(port, R"({"cmd":"ws_census"})")["error"], "missing start/end (or action on|off)");
    // Recording has to be on before the triangles are drawn, since the dump lists only primitives
    // seen while it was active.
    EXPECT_EQ(ask_json(port, R"({"cmd":"ws_census","action":"on"})")["on"], 1);
    for (int i = 0; i < 3; ++i) {  // flat triangles
        gpu_write_gp0(0x200000FFu);
        gpu_write_gp0(static_cast<u32>(10 * i));
        gpu_write_gp0(20u + static_cast<u32>(10 * i));
        // A vertex word has y in its upper half and x in its lower half, so this third corner lies
        // 20 lines below the first.
        gpu_write_gp0((20u << 16) | static_cast<u32>(10 * i));
    }
    const json dump = ask_json(port, R"({"cmd":"ws_census","start":0,"end":0,"out":"census.csv"})");
    EXPECT_EQ(dump["rows"], 3);
    EXPECT_EQ(dump["path"], "census.csv");
    std::istringstream csv(tessaly_test::read_text(dir / "census.csv"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
    std::vector<std::string> rows;
    while (std::getline(csv, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u);
    // For i = 2 the corners have x = 20, 40 and 20, and the first has y = 0. The row therefore
    // reads x 20, y 0, xmin 20, xmax 40.
    EXPECT_NE(rows[2].find(",20,0,20,40,"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find(",0x20,"), std::string::npos) << rows[2];
    EXPECT_EQ(ask_json(port, R"({"cmd":"ws_census","start":0,"end":0,"out":"../c.csv"})")["error"],
              "path must be relative and stay inside the working directory");
    EXPECT_EQ(ask_json(port, R"({"cmd":"ws_census","action":"off"})")["on"], 0);
}

TEST(WidescreenCommands, GteRegistersNeedACpu) {
    // No GuestMachine is created here, so the server has no CPU to read the registers from.
    const int port = debug_test::start_server();
    EXPECT_EQ(ask_json(port, R"({"cmd":"gte_state"})")["error"], "no cpu");
}
