// Translation of the game's on-screen text: Shift-JIS strings passed to guest functions are redirected to
// translated copies, fixed labels and messages in RAM are patched once their bytes appear, and
// pre-rendered text images are replaced after VRAM uploads. Tables are TOML files in "translations".
#pragma once

#include "core/cpu_state.h"

// Sets the language (PSX_LANG wins), the tables folder (<base_dir>/translations) and the capture switch
// (PSX_XLATE_CAPTURE), then loads the tables. Either argument may be null.
void text_xlate_init(const char* base_dir, const char* lang);
// Changes the language for the run; reloads the tables when it changed. PSX_LANG still wins.
void text_xlate_set_language(const char* lang);
// Diagnostic JSON: "stats" (also for null), "reload", "vpatch", "glyph", "todo", anything else lists all
// captured strings. Never writes past size; returns the number of characters written.
int text_xlate_debug_json(const char* cmd, char* buf, int size);

// Called on every dispatch of a guest function with the guest address being entered.
void text_xlate_on_dispatch(CPUState* ctx, u32 pc);
// Called after each completed CPU-to-VRAM upload with its rectangle.
void text_xlate_vram_upload(int x, int y, int w, int h);

// Back to the state at program start (no tables, language "en", capture off); captured strings dropped.
void text_xlate_reset();
