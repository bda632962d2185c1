/* The scene program's result block, shared by the program and the tests that read it: the words in their
   order after the magic, and the memory-card sector the program writes and reads back. Plain C, so the
   guest program and the host tests include the same file. */
#ifndef SCENE_REPORT_H
#define SCENE_REPORT_H

enum SceneReport {
    R_MAGIC,
    R_CARD_WRITE,
    R_CARD_READ,
    R_CARD_EQUAL,
    R_DATA_LBA,
    R_DATA_SIZE,
    R_DATA_SUM,
    R_DATA_RC,
    R_FRAMES,
    R_WORKER_RUNS,
    R_TIMER_EVENTS,
    R_PAD_LAST,
    R_PAD_SEEN,
    R_QUAD_X,
    R_QUAD_Y,
    R_SAMPLE_ADDR,
    R_PAD2_SEEN,
    R_QUAD2_X,
    R_QUAD2_Y,
    R_COUNT
};

#define SCENE_MAGIC 0x4E454353u /* "SCEN" */
#define SCENE_CARD_SECTOR 0x40u

#endif
