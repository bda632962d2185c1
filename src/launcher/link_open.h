// The launcher's text links open through this one opener: only an absolute http:// or https:// address
// with a host and without spaces or control characters reaches the desktop; the screens draw anything else
// as plain text.
#pragma once

// Whether the address may be opened.
bool launcher_link_openable(const char* address);
// Opens an openable address in the player's browser; false (and nothing started) otherwise or when the
// desktop's opener could not be started.
bool launcher_open_link(const char* address);
