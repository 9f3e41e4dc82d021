#include "platform/messageBox.h"

#include <cstdio>
#include <utility>

namespace {

void printToStandardError(std::string_view text, std::string_view caption) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
}

MessageBoxPresenter& presenter() {
    static MessageBoxPresenter current = printToStandardError;
    return current;
}

}  // namespace

void showMessageBox(std::string_view text, std::string_view caption) {
    presenter()(text, caption);
}

MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter replacement) {
    if (!replacement) replacement = printToStandardError;
    return std::exchange(presenter(), std::move(replacement));
}

void showMessageBoxes(const Notices& notices) {
    for (const Notice& notice : notices) showMessageBox(notice.text, notice.caption);
}
