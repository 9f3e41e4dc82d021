/*
 * Installs a presenter that stores notices and restores the previous one at the end, so nested
 * recorders must end in reverse order.
 */
#include "tests/support/messageRecorder.h"

#include <utility>

MessageRecorder::MessageRecorder()
    : previous_(setMessageBoxPresenter([this](std::string_view text, std::string_view caption) {
          messages.push_back({std::string(text), std::string(caption)});
      })) {}

MessageRecorder::~MessageRecorder() {
    setMessageBoxPresenter(std::move(previous_));
}
