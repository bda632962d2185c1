// The desktop's file and folder dialogs (zenity, run with an argument vector, never through a shell).
// The chosen path is copied into the caller's buffer; one that does not fit whole is refused with a
// warning ("The path is too long (N characters; at most M)"). The buffer is emptied first, so after any
// return other than success it holds the empty text. Each call blocks until the
// dialog closes. Patterns are "*.ext" texts; a null title takes the operation's default title.
#pragma once

#include <cstddef>

// Whether a native dialog can be shown: zenity on PATH and a display to show it on.
bool launcher_native_file_picker_available();

// Open dialog without filter ("Select game file"). 1 chosen, 0 otherwise.
int launcher_pick_rom(char* buffer, size_t size);
// Folder dialog ("Select folder"). 1 chosen, 0 otherwise.
int launcher_pick_folder(const char* title, char* buffer, size_t size);
// Open dialog with filter ("Select file"). 1 chosen and accepted, 0 cancelled or refused, -1 when there
// is no buffer or the dialog could not be shown (the caller then offers its own browser).
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* buffer, size_t size);
// As launcher_try_pick_file, true only when a file was chosen and accepted.
bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                        char* buffer, size_t size);
// Save dialog with filter ("Save file"); asks before overwriting; the typed name is not checked.
int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* buffer, size_t size);

// Whether the pattern is "*." and a plain extension (letters, digits, '_', '-', '+').
bool launcher_picker_is_extension_pattern(const char* pattern);
// Whether a chosen path passes the patterns' extension check (count <= 0 or no list: always).
bool launcher_picker_extension_allowed(const char* path, const char* const* patterns, int count);
