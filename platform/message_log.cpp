/*
 * Keeps one growing log text behind a mutex. Both logging calls go through append, which adds the
 * entry and a blank line, counts it and may set the visibility flag; the other methods read or
 * change one field under the same lock.
 */
#include "platform/message_log.hpp"

namespace lumivex::platform {

void MessageLog::log_text(const std::string& text) {
    append(text, true);
}

void MessageLog::log_detail(const std::string& text) {
    append("详细信息: " + text, false);
}

void MessageLog::append(const std::string& text, bool show) {
    Listener listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += text;
        text_ += "\r\n\r\n";
        if (show) visible_ = true;
        ++entries_;
        // The listener is copied under the lock and called after it is released, so a listener may
        // call back into the log without deadlocking.
        listener = listener_;
    }
    if (listener) listener(text, show);
}

std::string MessageLog::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

bool MessageLog::visible() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return visible_;
}

void MessageLog::toggle() {
    std::lock_guard<std::mutex> lock(mutex_);
    visible_ = !visible_;
}

void MessageLog::hide() {
    std::lock_guard<std::mutex> lock(mutex_);
    visible_ = false;
}

int MessageLog::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

void MessageLog::set_listener(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

}  // namespace lumivex::platform
