// What both renderers and the navigation read from an item: its section, its choices and the current
// item of the menu.
#pragma once

#include "launcher/runtime_menu/riraza_runtime_ui.h"

#include <cstdint>

// The section an item is listed and found under: its own name, or "Settings" when it has none.
const char* runtime_ui_item_section(const RirazaRuntimeUiItem& item);
// The number of choices of a choice item (choice_count, else max - min + 1; may be 0 or less).
int64_t runtime_ui_choice_count(const RirazaRuntimeUiItem& item);
// The position of a value among the choices, or -1 when it is not one of them.
int64_t runtime_ui_choice_position(const RirazaRuntimeUiItem& item, int32_t value);
// The label of a value of a choice item with labels; null when there is none for it.
const char* runtime_ui_choice_label(const RirazaRuntimeUiItem& item, int32_t value);
// The item the navigation stands on; null when the section or the item does not exist.
const RirazaRuntimeUiItem* runtime_ui_current_item(const RirazaRuntimeUi* ui);
