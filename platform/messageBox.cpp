/*
 * Passes each notice to one replaceable presenter on the calling thread and counts it, with
 * standard error as the presenter until another is set.
 */
#include "platform/messageBox.h"

#include <atomic>
#include <cstdio>
#include <utility>

namespace {

void printToStandardError(std::string_view text, std::string_view caption) {
    // The lengths are passed because a string_view need not end in a null.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
}

std::atomic<uint64_t> shown{0};

MessageBoxPresenter& presenter() {
    static MessageBoxPresenter current = printToStandardError;
    return current;
}

}  // namespace

void showMessageBox(std::string_view text, std::string_view caption) {
    ++shown;
    presenter()(text, caption);
}

uint64_t messageBoxesShown() {
    return shown.load();
}

MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter replacement) {
    // Calling an empty std::function would throw, so one is never stored.
    if (!replacement) replacement = printToStandardError;
    return std::exchange(presenter(), std::move(replacement));
}

void showMessageBoxes(const Notices& notices) {
    for (const Notice& notice : notices) showMessageBox(notice.text, notice.caption);
}
