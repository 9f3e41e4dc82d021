// Notices as Qt message boxes: no owner, above other windows, one OK button, no icon, the caption
// as the title. The caller, on the main thread, waits until the box is dismissed; the event loop
// runs meanwhile.
#pragma once

#include <string_view>

void showQtMessageBox(std::string_view text, std::string_view caption);
