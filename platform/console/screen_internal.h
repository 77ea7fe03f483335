// The screen model's hooks for the terminal side of the console: switching the
// model in and out of screen mode, and a change counter that lets the
// renderer skip a comparison of all cells when nothing was drawn.
#pragma once

#include <cstdint>

namespace zunk {

// Resets the model (all cells blank light grey on black, full-screen window,
// cursor at 1,1, colours 7 on 0) and turns screen mode on.
void ScreenEnterMode();
// Turns screen mode off; output goes straight to the terminal again.
void ScreenLeaveMode();
// Grows with every change of a cell or of the cursor position.
uint32_t ScreenChangeCount();

}  // namespace zunk
