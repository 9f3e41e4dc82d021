// Modal notices shown to the user: a text and a caption; the caller waits until the notice has
// been dismissed. The presenter is replaceable: the window shows a dialog, tests record the
// notices, and until something else is installed they go to standard error as "caption: text".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

using MessageBoxPresenter = std::function<void(std::string_view text, std::string_view caption)>;

// Shows one notice and returns once it is dismissed.
void showMessageBox(std::string_view text, std::string_view caption);

// Installs `presenter` (an empty one restores the standard-error default); returns the one it
// replaces.
MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter presenter);

// While one lives, the notices raised on the thread that made it are counted in it instead of
// shown: work done ahead on another thread must not speak for the thread that would have shown
// them. One at a time on a thread.
class NoticeHold {
public:
    NoticeHold();
    ~NoticeHold();
    NoticeHold(const NoticeHold&) = delete;
    NoticeHold& operator=(const NoticeHold&) = delete;

    // How many notices were raised on this thread since it was made.
    size_t held() const { return held_; }

private:
    friend void showMessageBox(std::string_view text, std::string_view caption);
    size_t held_ = 0;
};
