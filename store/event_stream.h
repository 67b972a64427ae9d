#pragma once

// The event stream: server-sent events from background work to stream clients.
//
// `AppState::broadcast` records status and done events in the store, then builds
// one frame per event and offers it to every registered client queue; `handleSSE`
// serves one client. A frame is "event: KIND\ndata: JSON\n\n", built once and
// shared unchanged by all queues.
//
// Back-pressure: each client has a queue of kEventQueueFrames frames. A frame
// offered to a full queue is lost for that client only; the broadcaster never
// waits, so a stalled client never holds up a crawl.
//
// Lock order: `EventClients`' mutex is never held together with the store's lock
// (AppState::broadcast releases the store's lock before it offers frames, and the
// handler reads the store before or after, never while, it touches the set).
// Under the mutex only non-waiting pushes happen; each queue's own mutex nests
// inside it and nowhere else.

#include "core/blocking_queue.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace orv {

class AppState;

inline constexpr std::size_t kEventQueueFrames = 128;

using EventFrame = std::shared_ptr<const std::string>;
using EventQueue = BlockingQueue<EventFrame>;

// "event: " kind LF "data: " data LF LF.
std::string eventFrame(std::string_view kind, std::string_view data);

// The registered client queues. Thread-safe; see the lock order above.
class EventClients {
public:
    void add(std::shared_ptr<EventQueue> queue);
    void remove(const std::shared_ptr<EventQueue>& queue);
    // Never waits: a full queue does not get the frame.
    void offer(const EventFrame& frame);
    // Whether a frame offered now would reach anyone; a sender may skip
    // encoding a frame that only a listener needs.
    bool any() const { return count_.load(std::memory_order_relaxed) > 0; }

private:
    std::mutex mutex_;
    // Guarded by mutex_.
    std::set<std::shared_ptr<EventQueue>> queues_;
    std::atomic<std::size_t> count_{0}; // queues_.size(), readable without the mutex
};

// The part of an HTTP reply the stream handler needs; the request gateway
// adapts its own reply type to it. Called only from the handler's thread.
class EventStreamWriter {
public:
    virtual ~EventStreamWriter() = default;
    virtual void setHeader(std::string_view name, std::string_view value) = 0;
    // False when the reply reaches the client only once the handler returns
    // (the desktop window's request layer): streaming is then impossible.
    virtual bool canFlush() const = 0;
    // Write and flush failures are the gateway's to swallow; the handler goes
    // on until the request ends.
    virtual void write(std::string_view bytes) = 0;
    virtual void flush() = 0;
};

// Serves "/sse" for any method, on the request's own thread: headers, an "init"
// frame with the current counts, then every broadcast frame until `requestEnded`
// is requested (the client went away). Returns at once, headers set and no body
// written, when the writer cannot flush. Must not be called under the store's lock.
void handleSSE(AppState& state, EventStreamWriter& writer, std::stop_token requestEnded);

} // namespace orv
