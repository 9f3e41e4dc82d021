// Notices as Qt message boxes: no owner, above other windows, one OK button, no icon, the caption
// as the title. The caller, on the main thread, waits until the box is dismissed; the event loop
// runs meanwhile. A notice is modal to nothing: the main window takes its input while one is up,
// so that closing it, or File > Exit, ends the program at once.
#pragma once

#include <string_view>

void showQtMessageBox(std::string_view text, std::string_view caption);
// Closes every notice still up: the window is gone, and they go with it.
void dismissNotices();
