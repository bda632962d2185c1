// The netplay present barrier as the present stage reaches it.
#pragma once

// Called after every frame that reached a presenter (not after a blank).
void netplay_note_present();
