// Modal notices shown to the user: a text and a caption; the caller waits until the notice has
// been dismissed. The presenter is replaceable: the window shows a dialog, tests record the
// notices, and until something else is installed they go to standard error as "caption: text".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using MessageBoxPresenter = std::function<void(std::string_view text, std::string_view caption)>;

// Shows one notice and returns once it is dismissed.
void showMessageBox(std::string_view text, std::string_view caption);
// The notices shown so far in the process, on every thread.
uint64_t messageBoxesShown();

// Installs `presenter` (an empty one restores the standard-error default); returns the one it
// replaces.
MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter presenter);

// A notice as data: raised by work done away from the thread that shows it, and shown later, in
// the order the work raised it.
struct Notice {
    std::string text;
    std::string caption;
    bool operator==(const Notice&) const = default;
};
using Notices = std::vector<Notice>;

// Shows each notice in turn, each once the one before was dismissed.
void showMessageBoxes(const Notices& notices);
