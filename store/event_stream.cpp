/*
 * Formats server-sent events, keeps the set of client queues and runs one client's stream.
 * handleSSE registers a queue with the store, sends the current counts, then waits on the queue
 * and writes each frame that comes out. The queue stands between the broadcasting side and the
 * request's own thread, so slow writes happen only on the latter.
 */
#include "store/event_stream.h"

#include "core/json.h"
#include "store/audit_store.h"

#include <cstdint>
#include <utility>

namespace orv {

std::string eventFrame(std::string_view kind, std::string_view data)
{
    std::string frame;
    // The 16 is the fixed text: 7 bytes before the kind, 7 between kind and data, 2 closing line
    // feeds.
    frame.reserve(kind.size() + data.size() + 16);
    frame += "event: ";
    frame += kind;
    frame += "\ndata: ";
    frame += data;
    frame += "\n\n";
    return frame;
}

void EventClients::add(std::shared_ptr<EventQueue> queue)
{
    std::lock_guard lock(mutex_);
    queues_.insert(std::move(queue));
    count_.store(queues_.size(), std::memory_order_relaxed);
}

void EventClients::remove(const std::shared_ptr<EventQueue>& queue)
{
    std::lock_guard lock(mutex_);
    queues_.erase(queue);
    count_.store(queues_.size(), std::memory_order_relaxed);
}

void EventClients::offer(const EventFrame& frame)
{
    std::lock_guard lock(mutex_);
    for (const auto& queue : queues_) {
        (void)queue->tryPush(frame); // a full queue loses this frame
    }
}

namespace {

// Unregisters the client on every way out of the handler.
class ClientRegistration {
public:
    ClientRegistration(AppState& state, std::shared_ptr<EventQueue> queue) : state_(state), queue_(std::move(queue))
    {
        state_.addSSEClient(queue_);
    }
    ~ClientRegistration() { state_.removeSSEClient(queue_); }
    ClientRegistration(const ClientRegistration&) = delete;
    ClientRegistration& operator=(const ClientRegistration&) = delete;

private:
    AppState& state_;
    std::shared_ptr<EventQueue> queue_;
};

} // namespace

void handleSSE(AppState& state, EventStreamWriter& writer, std::stop_token requestEnded)
{
    writer.setHeader("Content-Type", "text/event-stream");
    writer.setHeader("Cache-Control", "no-cache");
    writer.setHeader("Connection", "keep-alive");

    auto queue = std::make_shared<EventQueue>(kEventQueueFrames);
    // Registered before the counts are read, so an event broadcast in between waits in the queue
    // and follows the init frame. In the other order it could be in neither.
    ClientRegistration registration(state, queue);
    if (!writer.canFlush()) {
        return;
    }

    json::Object init = state.read([&](const AuditData& data) {
        auto count = [](const auto& list) { return static_cast<std::int64_t>(list.size()); };
        return json::Object{
            {"internal", count(data.internal)},     {"errors", count(data.errors)},
            {"titleDupes", count(data.titleDupes)}, {"descDupes", count(data.descDupes)},
            {"external", count(data.external)},     {"crawling", state.isCrawling()},
        };
    });
    writer.write(eventFrame("init", json::toCompact(init)));
    writer.flush();

    // An empty result ends the loop, and leaving the function unregisters the queue.
    while (auto frame = queue->pop(requestEnded)) {
        writer.write(**frame);
        writer.flush();
    }
}

} // namespace orv
