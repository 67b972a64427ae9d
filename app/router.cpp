/*
 * Sends each request path to one handler through a table of patterns. buildHandlerTree fills the
 * table with handlers, some of which hold the program object by reference, and buildDesktopHandler
 * wraps the finished router in a single callable. serve and patternFor both rely on match, so the
 * pattern reported for a path is the one that would serve it. The event stream passes through an
 * adapter that gathers its output in the reply body.
 */
#include "app/router.h"

#include "app/api.h"
#include "app/api_reply.h"
#include "app/package_state.h"
#include "app/ui.h"
#include "store/event_stream.h"

#include <memory>
#include <stop_token>
#include <utility>

namespace orv {
namespace {

// The window's reply as a stream writer: it reaches the page only when the
// handler returns, so the stream handler sets its headers and leaves at once.
class CompleteReplyWriter final : public EventStreamWriter {
public:
    explicit CompleteReplyWriter(HttpReply& reply) : reply_(reply) {}
    void setHeader(std::string_view name, std::string_view value) override
    {
        reply_.setHeader(std::string(name), std::string(value));
    }
    bool canFlush() const override { return false; }
    void write(std::string_view bytes) override { reply_.body.append(bytes); }
    void flush() override {}

private:
    HttpReply& reply_;
};

} // namespace

void Router::bind(std::string pattern, RequestHandler handler)
{
    bindings_.push_back({std::move(pattern), std::move(handler)});
}

const Router::Binding* Router::match(std::string_view path) const
{
    const Binding* best = nullptr;
    for (const auto& binding : bindings_) {
        const std::string_view pattern = binding.pattern;
        const bool subtree = !pattern.empty() && pattern.back() == '/';
        const bool matches = subtree ? path.starts_with(pattern) : path == pattern;
        // The strict comparison keeps the earlier binding when two matching patterns have equal
        // length, so a pattern bound twice keeps its first handler. For /assets/fonts/x both "/"
        // and "/assets/fonts/" match, and 14 characters beat 1.
        if (matches && (best == nullptr || pattern.size() > best->pattern.size())) {
            best = &binding;
        }
    }
    return best;
}

std::string_view Router::patternFor(std::string_view path) const
{
    const Binding* binding = match(path);
    // The view points into the stored binding, so it must not be used after the router is gone or
    // after another bind.
    return binding == nullptr ? std::string_view{} : std::string_view(binding->pattern);
}

void Router::serve(const HttpRequest& request, HttpReply& reply) const
{
    const Binding* binding = match(request.path);
    if (binding == nullptr) {
        replyText(reply, 404, "404 page not found");
        return;
    }
    binding->handler(request, reply);
}

Router buildHandlerTree(PackageState& program)
{
    Router router;
    router.bind(std::string(kEventStreamPattern), [&program](const HttpRequest&, HttpReply& reply) {
        CompleteReplyWriter writer(reply);
        handleSSE(program.appState, writer, std::stop_token{});
    });
    router.bind("/api/",
                [&program](const HttpRequest& request, HttpReply& reply) { handleAPI(program, request, reply); });
    router.bind("/assets/fonts/", handleFontAsset);
    router.bind("/assets/icons/", handleIconAsset);
    router.bind("/report", handleReport);
    router.bind("/", handleIndex);
    return router;
}

RequestHandler buildDesktopHandler(PackageState& program)
{
    auto router = std::make_shared<const Router>(buildHandlerTree(program));
    // The captured shared_ptr keeps the router alive for as long as the handler exists.
    return [router](const HttpRequest& request, HttpReply& reply) { router->serve(request, reply); };
}

} // namespace orv
