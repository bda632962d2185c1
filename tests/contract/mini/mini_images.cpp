// The hand-written units stand for no real bytes: the game text and the ROM they were "translated"
// from are all zero, which RAM matches after the copies the tests make.
#include "../contract_probe.h"

namespace contract_test {

const Images& images() {
    static const Images img = [] {
        Images i;
        i.game_load = 0x80010000u;
        i.game_text.assign(0xC0, 0);
        i.rom.assign(0x80000, 0);
        return i;
    }();
    return img;
}

}  // namespace contract_test
