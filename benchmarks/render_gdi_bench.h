#pragma once

// The GDI and GDI+ overlays' drawing: breaking three 120-character
// Sentences at the overlay width of a 1000-pixel owner against one
// GetTextExtentExPointW each, and one paint of them with an outline of 2
// against the overlay's 10 ms tick. Returns 0 when every target is met.
int RunRenderGdiBenchmark();
