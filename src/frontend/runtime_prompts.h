// The prompts the BIOS and disc search share: a file picker and the information and warning boxes, each of
// which a headless run replaces with a line on standard error.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dialog.h"

// Asks the player for a file. Headless runs, a cancel and a picker that cannot be shown give false; the
// headless line names the command-line option that supplies the file instead.
bool pick_runtime_file(const std::string& title, const std::vector<PlatformFileFilter>& filters,
                       std::filesystem::path* out, const char* option);

// "caption: message" on standard error and, unless headless, a box with the information or warning icon.
void launcher_info(const std::string& caption, const std::string& message);
void launcher_warning(const std::string& caption, const std::string& message);
