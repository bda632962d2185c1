/* End-to-end program: loads CODE.BIN from the disc into RAM that holds no translated code and calls
   it, so that it runs in the interpreter; reports what the loaded code computed. Built with
   LOADER_EVERY_FRAME it calls the loaded code again at every vblank and counts the calls, as a game runs
   its loaded code each frame. */
#include "psxlib.h"

#define LOADER_MAGIC 0x44414F4Cu /* "LOAD" */
#define CODE_ADDR 0x80100000u

enum { R_MAGIC, R_FIND, R_READ, R_SIZE, R_RESULT_COUNT, R_FIRST_RESULT };
#define R_CALLS (R_FIRST_RESULT + 8) /* every-frame build: calls made so far */

static u32 s_sector[CD_SECTOR_BYTES / 4];
static u32 s_results[8];

int main(void) {
    u32 lba = 0, size = 0;
    report_set(R_MAGIC, LOADER_MAGIC);
    report_finish(R_FIRST_RESULT);
    cd_init();
    int found = iso_find_root_file("CODE.BIN", &lba, &size, (u8*)s_sector);
    report_set(R_FIND, (u32)found);
    int rc = found == 0 ? cd_read_sectors(lba, (size + CD_SECTOR_BYTES - 1) / CD_SECTOR_BYTES, (void*)CODE_ADDR) : -1;
    report_set(R_READ, (u32)rc);
    report_set(R_SIZE, size);
    u32 n = 0;
    u32 (*entry)(u32*) = (u32(*)(u32*))CODE_ADDR;
    if (rc == 0) {
        n = entry(s_results);
        if (n > 8) n = 8;
    }
    report_set(R_RESULT_COUNT, n);
    for (u32 i = 0; i < n; ++i) report_set(R_FIRST_RESULT + i, s_results[i]);
#ifdef LOADER_EVERY_FRAME
    report_set(R_CALLS, 1);
    report_finish(R_CALLS + 1);
    if (rc != 0) {
        for (;;) {
        }
    }
    const u32 vblank = vblank_event_start();
    for (u32 calls = 2;; ++calls) {
        bios_wait_event(vblank);
        n = entry(s_results);
        if (n > 8) n = 8;
        report_set(R_RESULT_COUNT, n);
        for (u32 i = 0; i < n; ++i) report_set(R_FIRST_RESULT + i, s_results[i]);
        report_set(R_CALLS, calls);
    }
#else
    report_finish(R_FIRST_RESULT + n);
    for (;;) {
    }
#endif
    return 0;
}
