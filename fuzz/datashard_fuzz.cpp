// Data-shard files: the input is a shard of one routine, offered when that routine is entered.
#include "cdrom/datashard.h"
#include "core/cpu_state.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t kKey = 0x80012340;
    ds_reset();
    const std::string cache = (fuzz::scratch_dir() / "cache").string();
    ds_init(cache.c_str(), "game");
    fuzz::write_file("cache/game/datashards/80012340_0001.dss", data, size);
    ds_set_enabled(1);
    CPUState cpu{};
    cpu.gpr[31] = 0x80010000;
    if (size >= 48) {
        // The shard replays only for the arguments it recorded.
        for (int i = 0; i < 4; ++i)
            cpu.gpr[4 + i] = uint32_t(data[32 + 4 * i]) | uint32_t(data[33 + 4 * i]) << 8 |
                             uint32_t(data[34 + 4 * i]) << 16 | uint32_t(data[35 + 4 * i]) << 24;
    }
    psx_datashard_enter(&cpu, kKey);
    char json[1024];
    ds_stats_json(json, sizeof json);
    ds_set_enabled(0);
    return 0;
}
