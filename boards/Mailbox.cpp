#include "boards/Mailbox.hpp"

namespace Velmoradin {

Mailbox::Message::Message(std::shared_ptr<Counts> shared, std::string name, std::string text)
    : eventName(std::move(name)), jsonText(std::move(text)), counts(std::move(shared)) {}

Mailbox::Message::~Message() {
    counts->messages.fetch_sub(1);
    counts->bytes.fetch_sub(jsonText.size());
}

std::shared_ptr<const Mailbox::Message> Mailbox::reserve(std::string eventName, std::string jsonText) {
    if (counts->closed) return nullptr;
    // Take the places first and give them back on refusal: concurrent senders can never
    // push the counts past their bounds together.
    const std::size_t size = jsonText.size();
    if (counts->messages.fetch_add(1) >= MaxMessages) {
        counts->messages.fetch_sub(1);
        return nullptr;
    }
    if (size > MaxBytes || counts->bytes.fetch_add(size) > MaxBytes - size) {
        if (size <= MaxBytes) counts->bytes.fetch_sub(size);
        counts->messages.fetch_sub(1);
        return nullptr;
    }
    return std::make_shared<const Message>(counts, std::move(eventName), std::move(jsonText));
}

}  // namespace Velmoradin
