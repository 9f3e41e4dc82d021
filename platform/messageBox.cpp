/*
 * Routes a notice either to the calling thread's hold, which only counts it, or to one
 * process-wide presenter.
 */
#include "platform/messageBox.h"

#include <cstdio>
#include <utility>

namespace {

void printToStandardError(std::string_view text, std::string_view caption) {
    // The lengths are passed because a string_view need not end in a null.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
}

MessageBoxPresenter& presenter() {
    static MessageBoxPresenter current = printToStandardError;
    return current;
}

thread_local NoticeHold* currentHold = nullptr;

}  // namespace

void showMessageBox(std::string_view text, std::string_view caption) {
    if (currentHold) {
        ++currentHold->held_;
        return;
    }
    presenter()(text, caption);
}

MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter replacement) {
    // Calling an empty std::function would throw, so the default stands in.
    if (!replacement) replacement = printToStandardError;
    return std::exchange(presenter(), std::move(replacement));
}

NoticeHold::NoticeHold() {
    currentHold = this;
}

// Clears the pointer rather than restoring an earlier hold, so holds must not nest.
NoticeHold::~NoticeHold() {
    currentHold = nullptr;
}
