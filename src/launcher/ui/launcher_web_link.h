// A text link to a web page, opened through the launcher's one link opener. An address the opener refuses
// (not an absolute http:// or https:// address, or holding spaces or control characters) is never offered:
// the label is then drawn as plain text.
#pragma once

// Draws the label as a link to the address (its tooltip shows the address); true when it was clicked and
// the address handed to the desktop.
bool draw_web_link(const char* label, const char* address);
