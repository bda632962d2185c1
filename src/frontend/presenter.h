// The presentation stage as machine construction and the launch preparation reach it.
#pragma once

// Sets the netplay split-screen viewport's aspect for a match (netplay true) or clears it.
void apply_netplay_local_viewport_aspect(bool netplay);
