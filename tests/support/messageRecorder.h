// Records every notice shown while it lives, in order, instead of showing it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/messageBox.h"

struct RecordedMessage {
    std::string text;
    std::string caption;
    bool operator==(const RecordedMessage&) const = default;
};

class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<RecordedMessage> messages;

private:
    MessageBoxPresenter previous_;
};

// Lets test failures show a notice as text rather than as bytes.
inline std::ostream& operator<<(std::ostream& out, const RecordedMessage& message) {
    return out << '"' << message.caption << ": " << message.text << '"';
}
